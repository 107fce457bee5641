// The stream over a global memory block, as the image loader uses it: a copy of a PNG
// resource in a movable block that the stream does not own.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/errors.h"
#include "platform/win32/gui/objidl.h"
#include "platform/win32/gui/tests/resource_library_fixture.h"
#include "platform/win32/gui/winbase_global.h"
#include "platform/win32/last_error.h"

namespace gui::testing {
namespace {

LARGE_INTEGER Move(LONGLONG by) {
    LARGE_INTEGER l;
    l.QuadPart = by;
    return l;
}
ULARGE_INTEGER Size(ULONGLONG size) {
    ULARGE_INTEGER u;
    u.QuadPart = size;
    return u;
}

Bytes ReadAll(IStream* stream, ULONG chunk) {
    Bytes out;
    std::uint8_t buffer[64];
    for (;;) {
        ULONG read = 0;
        EXPECT_EQ(stream->Read(buffer, chunk, &read), S_OK);
        if (read == 0) return out;
        out.insert(out.end(), buffer, buffer + read);
    }
}

// A movable block holding the bytes, locked once (as the image loader keeps it).
HGLOBAL LockedCopy(const Bytes& bytes, void** locked) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block) return nullptr;
    *locked = GlobalLock(block);
    std::memcpy(*locked, bytes.data(), bytes.size());
    return block;
}

using StreamOnResourceTest = ResourceLibraryTest;

TEST_F(StreamOnResourceTest, PngResourceReadBackThroughAStreamThatDoesNotOwnTheBlock) {
    HRSRC found = FindResourceA(library_, MAKEINTRESOURCEA(IDB_PATTERN), "PNG");
    const Bytes png = ResourceBytes(library_, found);
    ASSERT_FALSE(png.empty());
    void* locked = nullptr;
    HGLOBAL block = LockedCopy(png, &locked);
    ASSERT_NE(block, nullptr);

    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, png.size());
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(ReadAll(stream, 7), png);  // in pieces that do not divide the size
    EXPECT_EQ(stream->Release(), 0u);

    // The block is still the caller's, still locked once and whole.
    EXPECT_EQ(GlobalSize(block), png.size());
    EXPECT_EQ(std::memcmp(locked, png.data(), png.size()), 0);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(GlobalFree(block), nullptr);
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* locked = nullptr;
        block_ = LockedCopy(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, &locked);
        ASSERT_NE(block_, nullptr);
        GlobalUnlock(block_);
        ASSERT_EQ(CreateStreamOnHGlobal(block_, FALSE, &stream_), S_OK);
    }
    void TearDown() override {
        if (stream_) stream_->Release();
        GlobalFree(block_);
    }
    ULONGLONG Position() {
        ULARGE_INTEGER at{};
        EXPECT_EQ(stream_->Seek(Move(0), STREAM_SEEK_CUR, &at), S_OK);
        return at.QuadPart;
    }
    Bytes BlockBytes() {
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block_));
        Bytes out(p, p + GlobalSize(block_));
        GlobalUnlock(block_);
        return out;
    }

    HGLOBAL block_ = nullptr;
    IStream* stream_ = nullptr;
};

TEST_F(StreamTest, Seek) {
    struct Case {
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;  // after the call
    };
    const Case cases[] = {
        {4, STREAM_SEEK_SET, S_OK, 4},
        {3, STREAM_SEEK_CUR, S_OK, 7},
        {-2, STREAM_SEEK_CUR, S_OK, 5},
        {-1, STREAM_SEEK_END, S_OK, 9},
        {5, STREAM_SEEK_END, S_OK, 15},                    // past the end is allowed
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},  // before the start is not
        {-16, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 15},
        {0x100000000LL, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},
        {0, 3, STG_E_INVALIDFUNCTION, 15},  // no such origin
        {0, STREAM_SEEK_SET, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        EXPECT_EQ(stream_->Seek(Move(c.move), c.origin, nullptr), c.result);
        EXPECT_EQ(Position(), c.position);
    }
}

TEST_F(StreamTest, ReadsStopAtTheEnd) {
    ASSERT_EQ(stream_->Seek(Move(8), STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[8] = {};
    ULONG read = 99;
    EXPECT_EQ(stream_->Read(buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(stream_->Read(buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 0u);
    ASSERT_EQ(stream_->Seek(Move(20), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream_->Read(buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream_->Read(nullptr, 8, &read), STG_E_INVALIDPOINTER);
}

TEST_F(StreamTest, WritesPastTheEndGrowTheBlockWithZeros) {
    ASSERT_EQ(stream_->Seek(Move(12), STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream_->Write("ab", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(Position(), 14u);
    // The stream's block is the caller's handle, grown in place.
    EXPECT_EQ(BlockBytes(),
              (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 'a', 'b'}));
    STATSTG stat;
    ASSERT_EQ(stream_->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 14u);
    EXPECT_EQ(stream_->Stat(&stat, 7), STG_E_INVALIDFLAG);
}

TEST_F(StreamTest, SetSizeShrinksAndGrows) {
    ASSERT_EQ(stream_->SetSize(Size(4)), S_OK);
    EXPECT_EQ(BlockBytes(), (Bytes{'0', '1', '2', '3'}));
    ASSERT_EQ(stream_->SetSize(Size(6)), S_OK);
    EXPECT_EQ(BlockBytes(), (Bytes{'0', '1', '2', '3', 0, 0}));
    EXPECT_EQ(stream_->SetSize(Size(0x100000000ULL)), STG_E_MEDIUMFULL);
    EXPECT_EQ(GlobalSize(block_), 6u);
}

TEST_F(StreamTest, ClonesShareTheBytesNotThePosition) {
    ASSERT_EQ(stream_->Seek(Move(3), STREAM_SEEK_SET, nullptr), S_OK);
    IStream* clone = nullptr;
    ASSERT_EQ(stream_->Clone(&clone), S_OK);
    char c = 0;
    ASSERT_EQ(clone->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, '3');  // the clone starts where the stream was
    EXPECT_EQ(Position(), 3u);
    ASSERT_EQ(clone->Write("X", 1, nullptr), S_OK);
    ASSERT_EQ(stream_->Seek(Move(4), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream_->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'X');
    EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(StreamTest, CopyToAnotherStream) {
    IStream* target = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    ASSERT_EQ(stream_->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    ASSERT_EQ(stream_->CopyTo(target, Size(100), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(Position(), 10u);
    ASSERT_EQ(target->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(target, 64), (Bytes{'6', '7', '8', '9'}));
    // Into itself: the bytes are taken before they are written.
    ASSERT_EQ(stream_->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream_->CopyTo(stream_, Size(2), nullptr, nullptr), S_OK);
    EXPECT_EQ(BlockBytes(), (Bytes{'0', '1', '0', '1', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(StreamTest, InterfacesAndTheCallsWithNothingToDo) {
    void* object = nullptr;
    EXPECT_EQ(stream_->QueryInterface(IID_IStream, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(stream_));
    static_cast<IStream*>(object)->Release();
    EXPECT_EQ(stream_->QueryInterface(IID_ISequentialStream, &object), S_OK);
    static_cast<IStream*>(object)->Release();
    EXPECT_EQ(stream_->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(stream_->Commit(0), S_OK);
    EXPECT_EQ(stream_->Revert(), S_OK);
    EXPECT_EQ(stream_->LockRegion(Size(0), Size(1), 1), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream_->UnlockRegion(Size(0), Size(1), 1), STG_E_INVALIDFUNCTION);
}

TEST(OwningStreamTest, TheLastStreamFreesAnOwnedBlock) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(block, nullptr);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(GlobalSize(block), 4u);  // the clone holds it
    EXPECT_EQ(clone->Release(), 0u);
    SetLastError(0);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(OwningStreamTest, RefusedArguments) {
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    int notABlock = 0;
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, FALSE, &stream), E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    // A fixed block can be read but cannot grow.
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 2);
    ASSERT_EQ(CreateStreamOnHGlobal(fixed, FALSE, &stream), S_OK);
    ASSERT_EQ(stream->Seek(Move(2), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
    stream->Release();
    EXPECT_EQ(GlobalFree(fixed), nullptr);
}

}  // namespace
}  // namespace gui::testing
