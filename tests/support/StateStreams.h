#pragma once

// Building and reading the byte streams a host keeps for this plug-in: the processor's own blob
// followed by the VST3 wrapper's private section. The processor's blob is
//
//     "VC2!"   the text's length in bytes, little-endian uint32   the XML text   one zero byte
//
// where the length does not count the terminating zero (tests/StateTests.cpp checks this builder
// against what the processor writes). The private section is eight zero bytes, a serialised value
// tree, the tree's size as a little-endian int64 and the text "JUCEPrivateData". This header links
// nothing, so the engine's tests, the host-level tests and the fuzzers all use it.

#include "Parameters.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tanu::streams
{
using Bytes = std::vector<uint8_t>;

inline const std::string privateIdentifier = "JUCEPrivateData";

inline void appendLittleEndian (Bytes& out, uint64_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back (static_cast<uint8_t> (value >> (8 * i)));
}

// The unsigned number held in the numBytes bytes at `bytes`, least significant first: the reading of
// what appendLittleEndian writes.
inline uint64_t readLittleEndian (const uint8_t* bytes, size_t numBytes)
{
    uint64_t value = 0;

    for (size_t i = numBytes; i-- > 0;)
        value = (value << 8) | bytes[i];

    return value;
}

inline void appendText (Bytes& out, const std::string& text)
{
    for (const auto c : text)
        out.push_back (static_cast<uint8_t> (c));
}

inline constexpr size_t blobHeaderSize = 8;

// The processor's blob holding the given text, as the processor writes it. A damaged one for the
// tests of loading: another value in the length field, or no terminating zero.
inline Bytes processorBlob (const std::string& text, std::optional<uint32_t> lengthField = {}, bool terminated = true)
{
    Bytes out;
    appendText (out, "VC2!");
    appendLittleEndian (out, lengthField.value_or (static_cast<uint32_t> (text.size())), 4);
    appendText (out, text);

    if (terminated)
        out.push_back (0);

    return out;
}

// The length field of a blob that starts the stream; none if the stream does not start with one.
inline std::optional<uint32_t> blobLengthField (const Bytes& stream)
{
    if (stream.size() < blobHeaderSize || std::memcmp (stream.data(), "VC2!", 4) != 0)
        return std::nullopt;

    return static_cast<uint32_t> (readLittleEndian (stream.data() + 4, 4));
}

// The bytes between the header and the terminating zero of a whole blob, as they stand.
inline std::string blobText (const Bytes& blob)
{
    if (blob.size() <= blobHeaderSize)
        return {};

    return std::string (reinterpret_cast<const char*> (blob.data()) + blobHeaderSize, blob.size() - blobHeaderSize - 1);
}

// The processor's text for the four gains, in the order it writes them (by ID).
inline std::string parametersXml (float lowShelf, float bell500, float bell3500, float highShelf)
{
    auto param = [] (size_t band, float value)
    {
        return std::string ("<PARAM id=\"") + tanu::support::gainParameters[band].id + "\" value=\"" + std::to_string (value) + "\"/>";
    };

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>" + param (2, bell3500) + param (1, bell500)
           + param (3, highShelf) + param (0, lowShelf) + "</PARAMETERS>";
}

// The wrapper's private data: a serialised value tree "JUCEPrivateData" holding one bool, Bypass.
inline Bytes privateData (bool bypass)
{
    Bytes out;
    appendText (out, privateIdentifier);
    out.push_back (0);
    out.insert (out.end(), { 1, 1 }); // one property
    appendText (out, "Bypass");
    out.push_back (0);
    out.insert (out.end(), { 1, 1, static_cast<uint8_t> (bypass ? 2 : 3) }); // a one-byte var: true or false
    out.push_back (0);                                                       // no children
    return out;
}

// The private section as the wrapper writes it, with the size field set to claimedSize.
inline Bytes privateSection (const Bytes& data, uint64_t claimedSize)
{
    Bytes out;
    appendLittleEndian (out, 0, 8);
    out.insert (out.end(), data.begin(), data.end());
    appendLittleEndian (out, claimedSize, 8);
    appendText (out, privateIdentifier);
    return out;
}

inline Bytes privateSection (const Bytes& data) { return privateSection (data, data.size()); }

inline Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The Bypass value stored in a stream's private section, if the stream ends in a well-formed one.
inline std::optional<bool> savedBypass (const Bytes& stream)
{
    const auto idSize = privateIdentifier.size();

    if (stream.size() < idSize + 16
        || std::memcmp (stream.data() + stream.size() - idSize, privateIdentifier.data(), idSize) != 0)
        return std::nullopt;

    const auto size = readLittleEndian (stream.data() + stream.size() - idSize - 8, 8);

    if (size > stream.size() - idSize - 16)
        return std::nullopt;

    const auto* begin = stream.data() + stream.size() - idSize - 8 - size;
    const std::string data (reinterpret_cast<const char*> (begin), (size_t) size);
    const auto key = std::string ("Bypass") + '\0' + "\x01\x01";
    const auto at = data.find (key);

    if (at == std::string::npos || at + key.size() >= data.size())
        return std::nullopt;

    return data[at + key.size()] == 2;
}

// The processor's XML text from a stream that starts with its blob, up to the first zero byte.
inline std::string processorText (const Bytes& stream)
{
    if (stream.size() < blobHeaderSize + 1 || ! blobLengthField (stream).has_value())
        return {};

    const auto* text = reinterpret_cast<const char*> (stream.data() + blobHeaderSize);
    return std::string (text, strnlen (text, stream.size() - blobHeaderSize));
}
} // namespace tanu::streams
