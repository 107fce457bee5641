// Reading dialog templates in both of the system's forms.
#include "platform/win32/gui/src/dialog_template.h"

#include <utility>

#include "platform/win32/gui/src/text_layout.h"

namespace gui {
namespace {

constexpr std::uint32_t kSetFontStyle = 0x40;  // DS_SETFONT

// Reads little-endian fields of the template without ever passing its end.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }

    std::uint8_t Byte() {
        if (!Need(1)) return 0;
        return data_[at_++];
    }
    std::uint16_t Word() {
        if (!Need(2)) return 0;
        const auto value = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    std::uint32_t Dword() {
        const std::uint32_t low = Word();
        return low | static_cast<std::uint32_t>(Word()) << 16;
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }

    // A UTF-16 text up to its terminator, as UTF-8.
    std::string Text() {
        std::u16string units;
        while (ok_) {
            const std::uint16_t unit = Word();
            if (!ok_ || unit == 0) break;
            units.push_back(static_cast<char16_t>(unit));
        }
        return gui::Utf8FromUtf16(units);
    }

    // 0x0000: none; 0xFFFF and a number; else a text.
    TemplateName Name() {
        TemplateName name;
        if (!Need(2)) return name;
        const std::uint16_t first = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        if (first == 0x0000) {
            at_ += 2;
            return name;
        }
        name.present = true;
        if (first == 0xFFFF) {
            at_ += 2;
            name.isNumber = true;
            name.number = Word();
        } else {
            name.text = Text();
        }
        return name;
    }

    void Bytes(std::size_t count, std::vector<std::uint8_t>* out) {
        if (!Need(count)) return;
        out->assign(data_ + at_, data_ + at_ + count);
        at_ += count;
    }

    void AlignToDword() {
        const std::size_t aligned = (at_ + 3) & ~static_cast<std::size_t>(3);
        if (aligned > size_) {
            ok_ = false;
            return;
        }
        at_ = aligned;
    }

private:
    bool Need(std::size_t count) {
        if (!ok_ || size_ - at_ < count) ok_ = false;
        return ok_;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

void ReadItem(Reader& r, bool extended, DialogItemTemplate* item) {
    r.AlignToDword();
    if (extended) {
        item->helpId = r.Dword();
        item->exStyle = r.Dword();
        item->style = r.Dword();
    } else {
        item->style = r.Dword();
        item->exStyle = r.Dword();
    }
    item->x = r.Short();
    item->y = r.Short();
    item->cx = r.Short();
    item->cy = r.Short();
    item->id = extended ? r.Dword() : r.Word();
    item->windowClass = r.Name();
    item->title = r.Name();
    const std::uint16_t extra = r.Word();
    r.Bytes(extra, &item->creationData);
}

}  // namespace

bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* dialog) {
    if (!data) return false;
    Reader r(static_cast<const std::uint8_t*>(data), size);
    DialogTemplate d;
    const std::uint16_t version = r.Word();
    const std::uint16_t signature = r.Word();
    d.extended = version == 1 && signature == 0xFFFF;
    if (d.extended) {
        d.helpId = r.Dword();
        d.exStyle = r.Dword();
        d.style = r.Dword();
    } else {
        // The plain form: those four bytes were its style.
        d.style = static_cast<std::uint32_t>(version) | static_cast<std::uint32_t>(signature) << 16;
        d.exStyle = r.Dword();
    }
    const std::uint16_t count = r.Word();
    d.x = r.Short();
    d.y = r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    d.menu = r.Name();
    d.windowClass = r.Name();
    d.caption = r.Text();
    d.hasFont = (d.style & kSetFontStyle) != 0;
    if (d.hasFont) {
        d.pointSize = r.Word();
        if (d.extended) {
            d.weight = r.Word();
            d.italic = r.Byte();
            d.charset = r.Byte();
        }
        d.typeface = r.Text();
    }
    if (!r.ok()) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        DialogItemTemplate item;
        ReadItem(r, d.extended, &item);
        if (!r.ok()) return false;
        d.items.push_back(std::move(item));
    }
    *dialog = std::move(d);
    return true;
}

}  // namespace gui
