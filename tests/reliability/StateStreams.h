#pragma once

// Builders for the byte streams a host keeps for this plug-in: the processor's own blob (a magic, a
// length and XML text) followed by the VST3 wrapper's private section, which ends in the text
// "JUCEPrivateData" preceded by the section's size as a little-endian int64.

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

inline void appendText (Bytes& out, const std::string& text)
{
    for (const auto c : text)
        out.push_back (static_cast<uint8_t> (c));
}

// The processor's blob: "VC2!", the text's length in bytes (without the terminating zero, as the
// processor writes it), the text and a terminating zero.
inline Bytes processorBlob (const std::string& xml)
{
    Bytes out;
    appendText (out, "VC2!");
    appendLittleEndian (out, xml.size(), 4);
    appendText (out, xml);
    out.push_back (0);
    return out;
}

inline std::string parametersXml (float lowShelf, float bell500, float bell3500, float highShelf)
{
    auto param = [] (const char* id, float value)
    {
        return std::string ("<PARAM id=\"") + id + "\" value=\"" + std::to_string (value) + "\"/>";
    };

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>" + param ("bell3500Gain", bell3500)
           + param ("bell500Gain", bell500) + param ("highShelfGain", highShelf) + param ("lowShelfGain", lowShelf)
           + "</PARAMETERS>";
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

    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | stream[stream.size() - idSize - 8 + (size_t) i];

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

// The processor's XML text from a stream that starts with its blob.
inline std::string processorText (const Bytes& stream)
{
    if (stream.size() < 9 || std::memcmp (stream.data(), "VC2!", 4) != 0)
        return {};

    const auto* text = reinterpret_cast<const char*> (stream.data() + 8);
    return std::string (text, strnlen (text, stream.size() - 8));
}
} // namespace tanu::streams
