// The key the library's built-in firmware image is stored with: byte i of the stored copy is
// image byte i XOR key[i % 256]. It only keeps the stored copy from reading as plain firmware
// (the signature, the section table and the code cannot be found in the library file); it
// protects nothing and is not a secret. The build scrambles with it and the library makes it
// again at run time to unscramble, so both share this definition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kEmbeddedFirmwareKeyBytes = 256;
using EmbeddedFirmwareKey = std::array<std::uint8_t, kEmbeddedFirmwareKeyBytes>;

// The key: 256 bytes from a small shift-register generator, none of them 0 (a zero byte would
// leave every 256th image byte readable).
inline EmbeddedFirmwareKey MakeEmbeddedFirmwareKey() {
    EmbeddedFirmwareKey key{};
    std::uint32_t state = 0x4D583413u;
    for (std::uint8_t& byte : key) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
        if (byte == 0) byte = 0xA5;
    }
    return key;
}

// Scrambles or unscrambles (the same operation) `count` bytes that start at image offset 0.
inline void ApplyEmbeddedFirmwareKey(const EmbeddedFirmwareKey& key, std::uint8_t* bytes,
                                     std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= key[i % kEmbeddedFirmwareKeyBytes];
}
