// One-call queries on XML files.
#include <KMRXML/KMRXMLHelper.h>

#include "KMRXMLTestSupport.h"

#include <KMRXML/KMRCOMException.h>

#include <gtest/gtest.h>

TEST(XmlHelper, AnswersFromAFreshlyLoadedFile)
{
    // ScratchFolder holds the file, and each KMRXMLHelper call below takes the path and loads the
    // file itself.
    ScratchFolder folder;
    const KMRString path =
        folder
            .Write("script.xml", "<FlashScript>\n"
                                 "  <FlashItem KC2Addr=\"300\" Baudrate=\"70000\" Big=\"4294967297\"/>\n"
                                 "  <Count> 42 </Count>\n"
                                 "</FlashScript>\n")
            .c_str();
    EXPECT_TRUE(KMRXMLHelper::ExistNode(path, "FlashScript/FlashItem"));
    EXPECT_FALSE(KMRXMLHelper::ExistNode(path, "FlashScript/Missing"));
    EXPECT_EQ("FlashItem", KMRXMLHelper::GetNode(path, "//FlashItem").GetName());
    // The text " 42 " is returned trimmed; a missing node reads as 0 for integers.
    EXPECT_EQ("42", KMRXMLHelper::GetNodeString(path, "FlashScript/Count"));
    EXPECT_EQ(42, KMRXMLHelper::GetNodeInt(path, "FlashScript/Count"));
    EXPECT_EQ(0, KMRXMLHelper::GetNodeInt(path, "FlashScript/Missing"));
    EXPECT_EQ(2, KMRXMLHelper::GetNodeList(path, "FlashScript/*").GetLength());
    EXPECT_EQ("300", KMRXMLHelper::GetAttribute(path, "FlashScript/FlashItem", "KC2Addr"));
    // 70000 does not fit in 16 bits, so the WORD result is 70000 - 65536 = 4464, while the DWORD
    // keeps the full value.
    EXPECT_EQ(4464u, KMRXMLHelper::GetAttributeWORD(path, "FlashScript/FlashItem", "Baudrate"));
    EXPECT_EQ(70000u, KMRXMLHelper::GetAttributeDWORD(path, "FlashScript/FlashItem", "Baudrate"));
    // The 64-bit conversion cuts, it does not saturate at 32 bits.
    EXPECT_EQ(1u, KMRXMLHelper::GetAttributeDWORD(path, "FlashScript/FlashItem", "Big"));
    // A file that does not exist makes the helper throw rather than return an empty node.
    EXPECT_THROW(KMRXMLHelper::GetNode(KMRString(folder.File("missing.xml").c_str()), "a"), KMRCOMException);
}
