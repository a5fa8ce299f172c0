/*
 * Checks what a host learns from the module's plug-in factory: the exported symbols, the vendor
 * details, the class list in its three forms, and the objects it creates by class ID. The fixture
 * stops a test early if the module did not load, then hands it the factory. Class IDs are kept as
 * std::array because a raw TUID is a C array, which cannot be compared by value; they are copied
 * into a TUID for each creation call. Info structures are filled with a non-zero pattern before a
 * call, so what the factory leaves unwritten cannot look like an empty field.
 */
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tanu::host;

namespace
{
using ClassID = std::array<uint8_t, 16>;

// Hosts store these bytes in their projects; they must never change.
const ClassID componentID { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'P', 'e', 'l', 'l', 'T', '4', '1', '7' };
const ClassID controllerID { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'P', 'e', 'l', 'l', 'T', '4', '1', '7' };
const ClassID compatibilityID { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'P', 'e', 'l', 'l', 'T', '4', '1', '7' };

struct ExpectedClass
{
    std::string category, subCategories;
    ClassID id;
};

// In the order the factory must list them, since the test compares entry by entry at the same
// index. An empty subcategory text is expected to be reported as empty.
const ExpectedClass expectedClasses[] {
    { "Audio Module Class", "Fx|EQ", componentID },
    { "Component Controller Class", "Fx|EQ", controllerID },
    { "Plugin Compatibility Class", "", compatibilityID },
};

// A TUID parameter decays to a pointer, so sizeof (id) would give the pointer's size here. The
// array's own size supplies the 16 bytes to copy.
ClassID toClassID (const TUID id)
{
    ClassID result {};
    std::memcpy (result.data(), id, result.size());
    return result;
}

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running with a null factory.
        ASSERT_TRUE (module.isLoaded()) << module.getError();
        factory = module.getFactory();
    }

    Vst3Module& module = Vst3Module::get();
    IPluginFactory* factory = nullptr;
};
} // namespace

// The tests run the engine in this process too, with its own copy of the framework; the module's
// copy must stay private to it, or the two would bind to each other's code and data.
TEST_F (FactoryTest, ExportsTheEntryPointsAndKeepsTheFrameworkHidden)
{
    for (const auto* name : { "ModuleEntry", "ModuleExit", "GetPluginFactory" })
        EXPECT_NE (module.findSymbol (name), nullptr) << name;

    // Samples from the plug-in's own code, from JUCE and from the VST3 SDK. The names are in
    // mangled form because the lookup goes by the linker's symbol name, not the C++ one.
    const char* hidden[] {
        "_Z18createPluginFilterv",                 // createPluginFilter()
        "_ZN4juce14MessageManager11getInstanceEv", // juce::MessageManager::getInstance()
        "_ZN18TANUAudioProcessorC1Ev",             // TANUAudioProcessor::TANUAudioProcessor()
        "_ZN9Steinberg8FUnknown3iidE",             // Steinberg::FUnknown::iid
    };

    for (const auto* name : hidden)
        EXPECT_EQ (module.findSymbol (name), nullptr) << name;
}

TEST_F (FactoryTest, ReportsTheVendorInEveryFieldAndOffersUnicodeClassInfo)
{
    PFactoryInfo info;
    // The cast to void* marks the overwriting of a type with a constructor as intended; GCC warns
    // about such a memset otherwise.
    std::memset (static_cast<void*> (&info), 0x5A, sizeof (info));

    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_TRUE (isNulPaddedText (info.vendor, std::string ("Pellruna"))) << info.vendor;
    EXPECT_TRUE (isNulPaddedText (info.url, std::string ("Pellruna"))) << info.url;
    EXPECT_TRUE (isNulPaddedText (info.email, std::string ("Pellruna"))) << info.email;
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    // The number behind kUnicode, so the value handed to the host is pinned as well as the name.
    EXPECT_EQ (info.flags, 16);
}

TEST_F (FactoryTest, ListsExactlyTheThreeClassesInOrder)
{
    // Fatal on a mismatch, because the loop below asks for indices 0 to 2.
    ASSERT_EQ (factory->countClasses(), 3);

    auto factory2 = module.getFactory2();
    auto factory3 = module.getFactory3();
    // The newer factory interfaces are separate from the basic one; without either of them the
    // loop below would call through null.
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 index = 0; index < 3; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.category);

        PClassInfo info;
        std::memset (static_cast<void*> (&info), 0x5A, sizeof (info));
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (toClassID (info.cid), expected.id);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_TRUE (isNulPaddedText (info.category, expected.category)) << info.category;
        EXPECT_TRUE (isNulPaddedText (info.name, std::string ("TANU"))) << info.name;

        // The second form repeats the ID, cardinality, category and name, which must agree with
        // the first form, and adds flags, subcategories, vendor and versions.
        PClassInfo2 info2;
        std::memset (static_cast<void*> (&info2), 0x5A, sizeof (info2));
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (toClassID (info2.cid), expected.id);
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_TRUE (isNulPaddedText (info2.category, expected.category)) << info2.category;
        EXPECT_TRUE (isNulPaddedText (info2.name, std::string ("TANU"))) << info2.name;
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_TRUE (isNulPaddedText (info2.subCategories, expected.subCategories)) << info2.subCategories;
        EXPECT_TRUE (isNulPaddedText (info2.vendor, std::string ("Pellruna"))) << info2.vendor;
        EXPECT_TRUE (isNulPaddedText (info2.version, std::string ("1.0"))) << info2.version;
        EXPECT_TRUE (isNulPaddedText (info2.sdkVersion, std::string ("VST 3.7.12"))) << info2.sdkVersion;

        // In this form the name, vendor and versions are UTF-16, while the category and
        // subcategories remain 8-bit text. That is why the expected strings below mix the two
        // types.
        PClassInfoW infoW;
        std::memset (static_cast<void*> (&infoW), 0x5A, sizeof (infoW));
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (toClassID (infoW.cid), expected.id);
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_TRUE (isNulPaddedText (infoW.category, expected.category)) << infoW.category;
        EXPECT_TRUE (isNulPaddedText (infoW.name, std::u16string (u"TANU"))) << fromU16 (infoW.name);
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_TRUE (isNulPaddedText (infoW.subCategories, expected.subCategories)) << infoW.subCategories;
        EXPECT_TRUE (isNulPaddedText (infoW.vendor, std::u16string (u"Pellruna"))) << fromU16 (infoW.vendor);
        EXPECT_TRUE (isNulPaddedText (infoW.version, std::u16string (u"1.0"))) << fromU16 (infoW.version);
        EXPECT_TRUE (isNulPaddedText (infoW.sdkVersion, std::u16string (u"VST 3.7.12"))) << fromU16 (infoW.sdkVersion);
    }
}

TEST_F (FactoryTest, TheComponentNamesTheControllerClass)
{
    Vst::IComponent* created = nullptr;
    TUID id;
    std::memcpy (id, componentID.data(), sizeof (id));
    ASSERT_EQ (factory->createInstance (id, Vst::IComponent::iid, reinterpret_cast<void**> (&created)), kResultOk);
    // createInstance returns an object that already carries a reference for the caller. Taking
    // ownership of it, instead of adding a second reference, lets it be released when the test
    // ends, also after a failed assertion.
    auto component = owned (created);
    ASSERT_EQ (component->initialize (getHostApplication().unknownCast()), kResultOk);

    TUID named;
    std::memset (named, 0, sizeof (named));
    EXPECT_EQ (component->getControllerClassId (named), kResultOk);
    // The component must name the same ID the factory lists for the controller, since a host uses
    // that ID to create the matching controller.
    EXPECT_EQ (toClassID (named), controllerID);

    // Balances initialize, and has to come before the smart pointer gives up its reference at the
    // end of the scope.
    component->terminate();
}

TEST_F (FactoryTest, CreatesNothingForAnUnknownClassID)
{
    // Each of our IDs with one byte changed, plus an ID of all zeros.
    std::vector<ClassID> unknownIDs { ClassID {} };

    for (auto id : { componentID, controllerID, compatibilityID })
    {
        // The loop variable is a copy, so the constants stay as they are. All three IDs end in
        // '7', so '8' changes exactly the last byte.
        id[15] = '8';
        unknownIDs.push_back (id);
    }

    for (const auto& unknownID : unknownIDs)
    {
        TUID id;
        std::memcpy (id, unknownID.data(), sizeof (id));
        FUnknown* created = nullptr;
        // Asks for FUnknown, the interface that every VST3 object has, so a refusal can only come
        // from the class ID and not from an unsupported interface.
        EXPECT_NE (factory->createInstance (id, FUnknown::iid, reinterpret_cast<void**> (&created)), kResultOk);
        EXPECT_EQ (created, nullptr);

        // Reached with an object only when the check above has failed; releasing it keeps that
        // failure from leaking as well.
        if (created != nullptr)
            created->release();
    }
}

TEST_F (FactoryTest, TheCompatibilityClassDeclaresNoOlderClasses)
{
    TUID id;
    std::memcpy (id, compatibilityID.data(), sizeof (id));
    IPluginCompatibility* created = nullptr;
    ASSERT_EQ (factory->createInstance (id, IPluginCompatibility::iid, reinterpret_cast<void**> (&created)), kResultOk);
    auto compatibility = owned (created);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);

    // An empty JSON array as exactly two bytes: a trailing zero, a newline or a space in the
    // stream would fail the comparison.
    const std::vector<uint8_t> expected { '[', ']' };
    EXPECT_EQ (stream.getData(), expected);
}
