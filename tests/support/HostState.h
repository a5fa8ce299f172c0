/*
 * Finds the boundary between the two parts from the blob's length field, then measures the trailer
 * from its end, where the size field and the marker sit. Each length check comes before the reads
 * and subtractions that rely on it, so the order of the steps matters.
 */
#pragma once

// Splits what the component saves into the processor's blob and the framework's private section
// (the layout is in StateStreams.h), for the host-level tests, which link the framework to read the
// private section's value tree.

#include "StateStreams.h"
#include "Vst3Host.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tanu::host
{
struct ComponentState
{
    // The whole blob, header and terminating zero included, as streams::blobText takes it.
    std::vector<uint8_t> blob;
    juce::ValueTree privateData;
};

inline ::testing::AssertionResult splitState (const std::vector<uint8_t>& bytes, ComponentState& result)
{
    const auto& marker = streams::privateIdentifier;
    const auto lengthField = streams::blobLengthField (bytes);

    if (bytes.size() < streams::blobHeaderSize + 1 || ! lengthField.has_value())
        return ::testing::AssertionFailure() << "the stream does not start with the processor's blob";

    const auto textLength = static_cast<size_t> (*lengthField);
    // The length field leaves out the terminating zero: a text of 100 bytes gives 8 + 100 + 1 =
    // 109.
    const auto blobSize = streams::blobHeaderSize + textLength + 1;

    if (bytes.size() < blobSize || bytes[blobSize - 1] != 0)
        return ::testing::AssertionFailure() << "the blob's length field (" << textLength << ") does not fit the stream";

    const std::vector<uint8_t> trailer (bytes.begin() + static_cast<std::ptrdiff_t> (blobSize), bytes.end());
    // All of the trailer but the tree: 8 + 8 + 15 = 31 bytes.
    const auto fixedSize = 8 + 8 + marker.size();

    if (trailer.size() < fixedSize)
        return ::testing::AssertionFailure() << "the trailer has only " << trailer.size() << " bytes";

    if (streams::readLittleEndian (trailer.data(), 8) != 0)
        return ::testing::AssertionFailure() << "the trailer does not start with eight zero bytes";

    if (std::string (trailer.end() - static_cast<std::ptrdiff_t> (marker.size()), trailer.end()) != marker)
        return ::testing::AssertionFailure() << "the trailer does not end in " << marker;

    const auto treeSize = streams::readLittleEndian (trailer.data() + trailer.size() - marker.size() - 8, 8);

    // The tree must fill the gap exactly: a 60-byte trailer has to claim 29.
    if (treeSize != trailer.size() - fixedSize)
        return ::testing::AssertionFailure() << "the trailer's size field says " << treeSize << " but "
                                             << trailer.size() - fixedSize << " bytes are there";

    // The failures above leave result untouched; a wrong tree type below leaves it filled.
    result.blob.assign (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (blobSize));
    result.privateData = juce::ValueTree::readFromData (trailer.data() + 8, static_cast<size_t> (treeSize));

    // Data that does not parse gives an invalid tree, which has no type and so fails here too.
    if (! result.privateData.hasType (juce::Identifier (marker)))
        return ::testing::AssertionFailure() << "the private tree has the type " << result.privateData.getType().toString();

    return ::testing::AssertionSuccess();
}
} // namespace tanu::host
