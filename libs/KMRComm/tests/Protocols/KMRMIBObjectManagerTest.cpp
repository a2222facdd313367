// Tests of the MIB object store: loading the XML MIB description, validation, get, get-next, set, drafts.
#include <KMRComm/KMRMIBObjectManager.h>

#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/KMRSnmpPdu.h>

#include "transport/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace MibObjectManagement;
using Protocol::Snmp::IndexedSnmpPduWithTransmission;
using Protocol::Snmp::KMRSnmpPdu;
using Protocol::Snmp::SnmpVarBind;

namespace
{
// OID prefix shared by most test objects; only the self-contradiction test builds its OIDs from
// it, the others spell the prefix out.
const char* const DMS = "1.3.6.1.4.1.1206.4.2.3";

// Builds one SCALAR element of the XML description; description_i is where a DEFVAL goes, and the
// tests below show that the store takes default values from that text. Each scalar at OID x yields
// an inner node x and a leaf x.0.
std::string Scalar(const std::string& oid_i, const std::string& name_i, const std::string& syntax_i,
                   const std::string& access_i, const std::string& description_i = "")
{
    return "<SCALAR OID=\"" + oid_i + "\" NAME=\"" + name_i + "\"><SYNTAX>" + syntax_i + "</SYNTAX><ACCESS>" +
           access_i + "</ACCESS><DESCRIPTION>" + description_i + "</DESCRIPTION></SCALAR>";
}

// Each test gets a fresh store singleton and its own temporary directory, named from the process
// id and the test name, so that the MIB file and the sorted-list cache are never shared between
// tests or runs.
class MibStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Dir =
            std::filesystem::temp_directory_path() / ("kmrmib-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Dir);
        // The singleton is destroyed in TearDown, so every GetInstance here starts from an empty
        // store.
        m_Store = KMRMIBObjectManager::GetInstance();
        // Set before any Load or CreateSortedOIDVectorForGetNextRequests, so the get-next cache is
        // read from and written to the test directory.
        m_Store->SetSortedOIDVectorFilename((m_Dir / "GetNext.tmp").c_str());
    }
    void TearDown() override
    {
        // The store is destroyed before its directory is removed, so it no longer refers to the
        // cache file that is being deleted.
        KMRMIBObjectManager::DestroyInstance();
        std::filesystem::remove_all(m_Dir);
    }

    bool LoadText(const std::string& body_i)
    {
        const auto path = m_Dir / "mib.xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Load reads it.
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<MIB><NODES>" << body_i << "</NODES></MIB>\n";
        return m_Store->Load(path.c_str());
    }

    // A one-binding request for get-style calls.
    std::unique_ptr<KMRSnmpPdu> Request(const std::string& oid_i)
    {
        // The binding carries only an OID and no value, which is what get and get-next requests
        // need.
        auto pdu = std::make_unique<KMRSnmpPdu>();
        pdu->AddVarBind(std::make_unique<SnmpVarBind>(KMRString(oid_i.c_str())));
        return pdu;
    }

    // Asks for the successor of oid_i through binding 0 and returns the OID found in that binding
    // after the call; that OID is only meaningful when result_o is 0.
    std::string NextOf(const std::string& oid_i, int& result_o)
    {
        auto pdu = Request(oid_i);
        IndexedSnmpPduWithTransmission request{pdu.get(), 0, nullptr};
        result_o = m_Store->GetNextObjectDataByVarBinding(request);
        return request.GetOid().ToStdString();
    }

    // Feeds each answer back in as the next start and collects answers until the first nonzero
    // result; the start OID itself is never included, and the cap of 1000 stops a store that keeps
    // answering from hanging the test.
    std::vector<std::string> Walk(const std::string& from_i)
    {
        std::vector<std::string> walked;
        std::string oid = from_i;
        int result = 0;
        while (walked.size() < 1000)
        {
            oid = NextOf(oid, result);
            if (result != 0)
                break;
            walked.push_back(oid);
        }
        return walked;
    }

    std::filesystem::path m_Dir;
    KMRMIBObjectManager* m_Store = nullptr;
};
} // namespace

// Loads one scalar of each syntax and checks the leaf each one produces.
TEST_F(MibStoreTest, ScalarsBecomeInnerNodeAndLeafWithTypeAccessAndConstraints)
{
    // The description mixes ranges, sizes, an enumeration with a label DEFVAL, a table-entry type
    // and textual conventions.
    ASSERT_TRUE(LoadText(std::string("<NODE OID=\"1.3.6.1.4.1.1206.4.2.3\"/>") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.1", "dmsBrightness", "INTEGER (0..255)", "read-write") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.2", "dmsName", "OCTET STRING (SIZE (0..10))", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.3", "dmsEntry", "DmsMessageEntry", "not-accessible") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.4", "dmsMode", "INTEGER { off(0), on(1), blink(3) }",
                                "read-write", "DEFVAL { blink }") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.5", "dmsOwner", "OwnerString", "read-write") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.6", "dmsAddr", "IpAddress", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.7", "dmsCount", "Counter", "read-only", "DEFVAL {7}") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.8", "dmsLevel", "Gauge", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.9", "dmsUp", "TimeTicks", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.10", "dmsId", "OBJECT IDENTIFIER", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.11", "dmsOdd", "BITS", "read-only")));

    struct Case
    {
        const char* oid;
        uint8_t type;
        uint32_t access;
        int64_t minimum;
        int64_t maximum;
    };
    // dmsEntry (.1.3) has no row because it gets no .0 leaf. Types without a range read 0..0,
    // while OwnerString and IpAddress receive sizes 0..127 and 0..4 although their SYNTAX states
    // none.
    const Case cases[] = {
        {"1.3.6.1.4.1.1206.4.2.3.1.1.0", MIB_TYPE_INTEGER, ACCESS_READ_WRITE, 0, 255},
        {"1.3.6.1.4.1.1206.4.2.3.1.2.0", MIB_TYPE_OCTET_STRING, ACCESS_READ_ONLY, 0, 10},
        {"1.3.6.1.4.1.1206.4.2.3.1.4.0", MIB_TYPE_INTEGER, ACCESS_READ_WRITE, 0, 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.5.0", MIB_TYPE_OCTET_STRING, ACCESS_READ_WRITE, 0, 127},
        {"1.3.6.1.4.1.1206.4.2.3.1.6.0", MIB_TYPE_OCTET_STRING, ACCESS_READ_ONLY, 0, 4},
        {"1.3.6.1.4.1.1206.4.2.3.1.7.0", MIB_TYPE_COUNTER, ACCESS_READ_ONLY, 0, 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.8.0", MIB_TYPE_GAUGE, ACCESS_READ_ONLY, 0, 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.9.0", MIB_TYPE_TIMETICKS, ACCESS_READ_ONLY, 0, 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.10.0", MIB_TYPE_OBJECT_IDENTIFIER, ACCESS_READ_ONLY, 0, 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.11.0", MIB_TYPE_OCTET_STRING, ACCESS_READ_ONLY, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Names the OID in any failure from this iteration.
        SCOPED_TRACE(c.oid);
        const KMRMIBObject* object = m_Store->GetMIBObjectbyOID(c.oid);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetObjectType(), c.type);
        EXPECT_EQ(object->GetObjectAccessType(), c.access);
        EXPECT_EQ(object->GetTreeType(), TREETYPE_LEAF);
        EXPECT_EQ(object->GetMinimum(), c.minimum);
        EXPECT_EQ(object->GetMaximum(), c.maximum);
    }
    // Each SCALAR is also an inner node; a table entry is only that.
    EXPECT_EQ(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.1")->GetTreeType(), TREETYPE_NODE);
    // The not-accessible entry exists only as the inner node .1.3; its .0 leaf is absent.
    EXPECT_NE(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.3"), nullptr);
    EXPECT_EQ(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.3.0"), nullptr);

    // Values: INTEGER without DEFVAL takes its minimum; DEFVAL as number and as label.
    KMRMIBVariant value;
    // Brightness has no DEFVAL, so it starts at its range minimum, 0.
    ASSERT_TRUE(m_Store->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.1.1.0", value));
    EXPECT_EQ(value, KMRMIBVariant::FromInt(0));
    // DEFVAL { blink } is resolved through the enumeration to 3.
    ASSERT_TRUE(m_Store->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.1.4.0", value));
    EXPECT_EQ(value, KMRMIBVariant::FromInt(3));
    // A Counter default compares equal only as an unsigned variant, so the kind of variant matters
    // as well as the number.
    ASSERT_TRUE(m_Store->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.1.7.0", value));
    EXPECT_EQ(value, KMRMIBVariant::FromUint(7));
    // The allowed set is built from the enumeration's numbers; 2 is missing from it.
    EXPECT_EQ(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.4.0")->GetAllowedValues(),
              (std::set<int32_t>{0, 1, 3}));
}

// Each set is checked against the syntax, and a refused set must leave the old value in place.
TEST_F(MibStoreTest, SetValidatesRangesSizesAndEnumerations)
{
    // "big" has an upper bound of 2^24, "u" spans the full unsigned 32-bit range and "neg" has two
    // ranges, one of them entirely negative.
    ASSERT_TRUE(
        LoadText(Scalar("1.3.6.1.4.1.1206.4.2.3.1.1", "b", "INTEGER (0..255)", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.1.2", "n", "OCTET STRING (SIZE (0..10))", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.1.4", "m", "INTEGER { off(0), on(1), blink(3) }", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.1.5", "big", "INTEGER (0..16777216)", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.1.6", "u", "Gauge (0..4294967295)", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.1.7", "neg", "INTEGER (-40..-10 | 10..40)", "read-write")));
    struct Case
    {
        const char* oid;
        KMRMIBVariant value;
        int result;
    };
    // Result 0 means accepted; the cases expect 3 where the value breaks a range, size or
    // enumeration, and 5 for a text value or an OID that has no object.
    const Case cases[] = {
        {"1.3.6.1.4.1.1206.4.2.3.1.1.0", KMRMIBVariant::FromInt(255), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.1.0", KMRMIBVariant::FromInt(256), 3},
        {"1.3.6.1.4.1.1206.4.2.3.1.1.0", KMRMIBVariant::FromInt(-1), 3},
        {"1.3.6.1.4.1.1206.4.2.3.1.2.0", KMRMIBVariant::FromBytes(std::vector<uint8_t>(10, 'x')), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.2.0", KMRMIBVariant::FromBytes(std::vector<uint8_t>(11, 'x')), 3},
        {"1.3.6.1.4.1.1206.4.2.3.1.4.0", KMRMIBVariant::FromInt(3), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.4.0", KMRMIBVariant::FromInt(2), 3},
        // Bounds above 2^24 are exact: 16777217 lies outside 0..16777216.
        {"1.3.6.1.4.1.1206.4.2.3.1.5.0", KMRMIBVariant::FromInt(16777216), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.5.0", KMRMIBVariant::FromInt(16777217), 3},
        {"1.3.6.1.4.1.1206.4.2.3.1.6.0", KMRMIBVariant::FromUint(4294967295u), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.7.0", KMRMIBVariant::FromInt(-40), 0},
        {"1.3.6.1.4.1.1206.4.2.3.1.7.0", KMRMIBVariant::FromInt(-41), 3},
        // A text cannot be checked against a range.
        {"1.3.6.1.4.1.1206.4.2.3.1.1.0", KMRMIBVariant::FromText("7"), 5},
        {"1.3.6.1.4.1.1206.4.2.3.9.9.0", KMRMIBVariant::FromInt(1), 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.oid) + " <- " + std::to_string(c.value.GetInteger()));
        KMRMIBVariant before;
        // The read result is ignored; for the unknown OID both reads are made the same way, so
        // only a changed value can fail the check.
        m_Store->GetObjectValueByOID(c.oid, before);
        EXPECT_EQ(m_Store->SetObjectDataByOID(c.oid, c.value), c.result);
        KMRMIBVariant after;
        m_Store->GetObjectValueByOID(c.oid, after);
        // On success the new value must read back; on refusal the value must equal the one read
        // before the set.
        EXPECT_EQ(after, c.result == 0 ? c.value : before);
    }
}

TEST_F(MibStoreTest, BadInputIsReportedAndLoadsWhatItCan)
{
    // Records the messages written to the parser's log channel during this test.
    kmrtest::LogCapture log("ntcip.file.parser");
    // Not well formed: nothing to load.
    const auto broken = m_Dir / "broken.xml";
    // The NODE element is never closed, so the document is not well formed.
    std::ofstream(broken) << "<MIB><NODES><NODE OID=\"1.3\"></NODES>";
    EXPECT_FALSE(m_Store->Load(broken.c_str()));
    // A missing file fails, while an empty file name succeeds and loads nothing.
    EXPECT_FALSE(m_Store->Load((m_Dir / "missing.xml").c_str()));
    EXPECT_TRUE(m_Store->Load(""));
    // Zero objects also shows that the two failed loads added nothing.
    EXPECT_EQ(m_Store->GetObjectCount(), 0u);

    // Bad constraints and bad OIDs are reported; the rest loads.
    ASSERT_TRUE(LoadText(Scalar("1.3.6.1.4.1.1206.4.2.3.1.1", "a", "INTEGER (5..)", "read-write") +
                         Scalar("x.y", "b", "INTEGER", "read-write") + "<NODE/>" +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.2", "c", "INTEGER (0..99999999999999999999)", "read-write") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.3", "d", "INTEGER (1..9)", "read-write")));
    // "a" has the unreadable constraint "INTEGER (5..)"; it still loads, with maximum 0.
    const KMRMIBObject* a = m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.1.0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetMaximum(), 0);
    // A bound too large for any integer does not stop "c" from loading.
    ASSERT_NE(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.2.0"), nullptr);
    ASSERT_NE(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.3.0"), nullptr);
    EXPECT_EQ(m_Store->GetMIBObjectbyOID("1.3.6.1.4.1.1206.4.2.3.1.3.0")->GetMaximum(), 9);
    // Six objects come from three scalars (a, c, d), each giving an inner node and a leaf; "x.y"
    // and the bare NODE add nothing.
    EXPECT_EQ(m_Store->GetObjectCount(), 6u);
    const auto lines = log.Lines();
    // rfind with position 0 tests only whether the line starts with the prefix; the rest of the
    // message varies.
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& line_i)
                     { return line_i.rfind("FATAL Problem parsing MIB File or due setting of Regions! ", 0) == 0; }),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR Could not process the constraint value(s): INTEGER (5..)"),
              lines.end());
    // What the format tolerates is loaded, with a warning naming file and line.
    const std::string file = (m_Dir / "mib.xml").string();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN " + file + ":2: constraints of \"INTEGER (5..)\" cannot be read, ignored"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "FATAL No white listed elements available - filtering option is set: true"),
              lines.end());
}

TEST_F(MibStoreTest, ADescriptionThatContradictsItselfIsRefusedWithFileLineAndReason)
{
    // X is the inner-node OID used by every case below.
    const std::string X = std::string(DMS) + ".1.1";
    const std::string file = (m_Dir / "mib.xml").string();
    // Each case holds a description that is well formed XML but contradicts itself, together with
    // the exact load error expected for it.
    const struct
    {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        {"duplicate OID", Scalar(X, "a", "INTEGER", "read-write") + "\n" + Scalar(X, "b", "INTEGER", "read-write"),
         file + ":3: OID " + X + " is defined twice (first on line 2)"},
        {"DEFVAL outside the range", Scalar(X, "a", "INTEGER (0..10)", "read-write", "DEFVAL { 99 }"),
         file + ":2: DEFVAL 99 of " + X + " is outside its SYNTAX \"INTEGER (0..10)\""},
        {"DEFVAL outside the enumeration", Scalar(X, "a", "INTEGER { on(1), off(2) }", "read-write", "DEFVAL { 3 }"),
         file + ":2: DEFVAL 3 of " + X + " is outside its SYNTAX \"INTEGER { on(1), off(2) }\""},
        {"unknown DEFVAL label", Scalar(X, "a", "INTEGER { on(1), off(2) }", "read-write", "DEFVAL { dim }"),
         file + ":2: DEFVAL label \"dim\" of " + X + " is not in its SYNTAX \"INTEGER { on(1), off(2) }\""},
    };
    // Each failed load must leave exactly the expected reason in GetLoadError.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(LoadText(c.body));
        EXPECT_EQ(m_Store->GetLoadError().ToStdString(), c.error);
    }
    // A file that is missing or no XML says why, with line and column for the latter.
    EXPECT_FALSE(m_Store->Load((m_Dir / "missing.xml").c_str()));
    EXPECT_NE(m_Store->GetLoadError().ToStdString().find("No such file or directory"), std::string::npos)
        << m_Store->GetLoadError().ToStdString();
    std::ofstream(m_Dir / "text.xml") << "MIB\n  <NODES>\n";
    EXPECT_FALSE(m_Store->Load((m_Dir / "text.xml").c_str()));
    EXPECT_NE(m_Store->GetLoadError().ToStdString().find("Line: 1"), std::string::npos)
        << m_Store->GetLoadError().ToStdString();
    // A good file clears the reason.
    EXPECT_TRUE(LoadText(Scalar(X, "a", "INTEGER { on(1), off(2) }", "read-write", "DEFVAL { off }")));
    // A successful load leaves no stale reason from the earlier failures.
    EXPECT_TRUE(m_Store->GetLoadError().IsEmpty());
}

// The scalars are listed out of numeric order, one is not-accessible and one lies in another
// subtree.
TEST_F(MibStoreTest, GetNextWalksLeavesInNumericOrderAndEndsWithNoSuchName)
{
    ASSERT_TRUE(LoadText(std::string("<NODE OID=\"1.3.6.1.4.1.1206.4.2.3.1\"/>") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.10", "ten", "INTEGER", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.9", "nine", "INTEGER", "read-only") +
                         Scalar("1.3.6.1.4.1.1206.4.2.3.1.2", "two", "INTEGER", "not-accessible") +
                         Scalar("1.3.6.1.2.1.11.1", "snmpInPkts", "Counter", "read-only")));
    // Builds the sorted OID list that get-next requests walk; it is built after Load, so it
    // contains the loaded objects.
    ASSERT_TRUE(m_Store->CreateSortedOIDVectorForGetNextRequests());
    // Only accessible leaves appear: the NODE, the inner nodes and the not-accessible .1.2.0 are
    // skipped. .9.0 comes before .10.0 because sub-identifiers compare as numbers.
    EXPECT_EQ(Walk("1.3"), (std::vector<std::string>{"1.3.6.1.2.1.11.1.0", "1.3.6.1.4.1.1206.4.2.3.1.9.0",
                                                     "1.3.6.1.4.1.1206.4.2.3.1.10.0"}));
    // From inside the tree and from the inner node of a scalar.
    EXPECT_EQ(Walk("1.3.6.1.4.1.1206.4.2.3.1.9"),
              (std::vector<std::string>{"1.3.6.1.4.1.1206.4.2.3.1.9.0", "1.3.6.1.4.1.1206.4.2.3.1.10.0"}));
    int result = 0;
    // After the last leaf there is no successor.
    NextOf("1.3.6.1.4.1.1206.4.2.3.1.10.0", result);
    EXPECT_EQ(result, SNMP_NO_SUCH_NAME);

    // Get answers leaves only.
    for (const char* oid : {"1.3.6.1.4.1.1206.4.2.3.1.9", "1.3.6.1.4.1.1206.4.2.3.1.2.0", "1.3.6.1.9.0"})
    {
        // The three OIDs checked are an inner node, a not-accessible leaf and an OID with no
        // object; each is answered with no-such-name.
        auto pdu = Request(oid);
        IndexedSnmpPduWithTransmission request{pdu.get(), 0, nullptr};
        EXPECT_EQ(m_Store->GetObjectDataByVarBinding(request, ""), SNMP_NO_SUCH_NAME) << oid;
    }
}

// The cache file is used only when its lines equal the list the store would build itself.
TEST_F(MibStoreTest, SortedListCacheIsTakenOnlyWhenItsContentMatches)
{
    // Two scalars give four entries: each inner node followed by its leaf.
    const std::string mib = Scalar("1.3.6.1.4.1.1206.4.2.3.1.1", "a", "INTEGER", "read-only") +
                            Scalar("1.3.6.1.4.1.1206.4.2.3.1.2", "b", "INTEGER", "read-only");
    // A cache of another MIB with the same number of entries.
    {
        // Four lines, the same count as this MIB produces, but listing .1.7 where the MIB has
        // .1.1.
        std::ofstream cache(m_Dir / "GetNext.tmp");
        cache << "1.3.6.1.4.1.1206.4.2.3.1.2\n1.3.6.1.4.1.1206.4.2.3.1.2.0\n"
                 "1.3.6.1.4.1.1206.4.2.3.1.7\n1.3.6.1.4.1.1206.4.2.3.1.7.0";
    }
    ASSERT_TRUE(LoadText(mib));
    // The stale cache is not taken over: the walk that follows finds .1.1.0, which the cache does
    // not contain.
    ASSERT_TRUE(m_Store->CreateSortedOIDVectorForGetNextRequests());
    EXPECT_EQ(Walk("1"), (std::vector<std::string>{"1.3.6.1.4.1.1206.4.2.3.1.1.0", "1.3.6.1.4.1.1206.4.2.3.1.2.0"}));
    std::vector<std::string> cached;
    // The cache file has been rewritten with this MIB's list in sorted order.
    ASSERT_TRUE(m_Store->GetVectorFromFile(cached));
    EXPECT_EQ(cached, (std::vector<std::string>{"1.3.6.1.4.1.1206.4.2.3.1.1", "1.3.6.1.4.1.1206.4.2.3.1.1.0",
                                                "1.3.6.1.4.1.1206.4.2.3.1.2", "1.3.6.1.4.1.1206.4.2.3.1.2.0"}));

    // The same OIDs out of order are not taken either.
    KMRMIBObjectManager::DestroyInstance();
    // A new instance does not keep the previous cache filename, so it is set again.
    m_Store = KMRMIBObjectManager::GetInstance();
    m_Store->SetSortedOIDVectorFilename((m_Dir / "GetNext.tmp").c_str());
    {
        std::ofstream cache(m_Dir / "GetNext.tmp");
        // Exactly this MIB's four OIDs, but in the wrong order.
        cache << "1.3.6.1.4.1.1206.4.2.3.1.2.0\n1.3.6.1.4.1.1206.4.2.3.1.2\n"
                 "1.3.6.1.4.1.1206.4.2.3.1.1\n1.3.6.1.4.1.1206.4.2.3.1.1.0";
    }
    ASSERT_TRUE(LoadText(mib));
    ASSERT_TRUE(m_Store->CreateSortedOIDVectorForGetNextRequests());
    // The walk comes out sorted, so the unordered cache was rebuilt rather than used.
    EXPECT_EQ(Walk("1"), (std::vector<std::string>{"1.3.6.1.4.1.1206.4.2.3.1.1.0", "1.3.6.1.4.1.1206.4.2.3.1.2.0"}));
}

TEST_F(MibStoreTest, SortingComparesSubIdentifiersAsNumbersWithThePrefixFirst)
{
    // Sub-identifiers compare as numbers, so 9 sorts before 10 although "10" < "9" as text.
    EXPECT_TRUE(KMRMIBObjectManager::SortingAlgorithm("1.3.6.1.9", "1.3.6.1.10"));
    // A prefix sorts before its extension.
    EXPECT_TRUE(KMRMIBObjectManager::SortingAlgorithm("1.3.6", "1.3.6.0"));
    EXPECT_FALSE(KMRMIBObjectManager::SortingAlgorithm("1.3.6.0", "1.3.6"));
    // Equal OIDs are not less than each other, so this is a strict ordering as sorting needs.
    EXPECT_FALSE(KMRMIBObjectManager::SortingAlgorithm("1.3.6", "1.3.6"));
    // The largest 32-bit sub-identifiers still compare correctly.
    EXPECT_TRUE(KMRMIBObjectManager::SortingAlgorithm("1.3.6.1.4294967294", "1.3.6.1.4294967295"));
}

// Each syntax must be answered with its own SNMP type tag, and a Gauge must not be answered as a
// Counter.
TEST_F(MibStoreTest, GetAnswersEachTypeAndGaugeAsGauge)
{
    // Each scalar has a DEFVAL, so every get returns a known value.
    ASSERT_TRUE(LoadText(Scalar("1.3.1", "i", "INTEGER (-5..5)", "read-only", "DEFVAL { -3 }") +
                         Scalar("1.3.2", "s", "DisplayString", "read-only", "DEFVAL { \"the sign\" }") +
                         Scalar("1.3.3", "c", "Counter", "read-only", "DEFVAL { 9 }") +
                         Scalar("1.3.4", "g", "Gauge", "read-only", "DEFVAL { 8 }") +
                         Scalar("1.3.5", "t", "TimeTicks", "read-only", "DEFVAL { 7 }") +
                         Scalar("1.3.6", "o", "OBJECT IDENTIFIER", "read-only", "DEFVAL { 1.3.6.1 }")));
    // The expected tags are 0x02 INTEGER, 0x04 OCTET STRING, 0x41 Counter, 0x42 Gauge, 0x43
    // TimeTicks and 0x06 OBJECT IDENTIFIER.
    const struct
    {
        const char* oid;
        uint8_t type;
    } cases[] = {{"1.3.1.0", 0x02}, {"1.3.2.0", 0x04}, {"1.3.3.0", 0x41},
                 {"1.3.4.0", 0x42}, {"1.3.5.0", 0x43}, {"1.3.6.0", 0x06}};
    for (const auto& c : cases)
    {
        auto pdu = Request(c.oid);
        IndexedSnmpPduWithTransmission request{pdu.get(), 0, nullptr};
        ASSERT_EQ(m_Store->GetObjectDataByVarBinding(request, ""), SNMP_NO_ERROR) << c.oid;
        EXPECT_EQ(pdu->GetVarBind(0)->GetType(), c.type) << c.oid;
    }
    auto pdu = Request("1.3.1.0");
    IndexedSnmpPduWithTransmission request{pdu.get(), 0, nullptr};
    m_Store->GetObjectDataByVarBinding(request, "");
    // The DEFVAL -3 of the INTEGER (-5..5) object is returned.
    EXPECT_EQ(pdu->GetVarBind(0)->GetIntValue(), -3);
    // Reset so that the next call writes to binding 0 again.
    request.index = 0;
    m_Store->GetObjectDataByVarBinding(request, "1.3.2.0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pdu->GetVarBind(0)->GetStringStream()),
                          pdu->GetVarBind(0)->GetStringLength()),
              "the sign");
    m_Store->GetObjectDataByVarBinding(request, "1.3.6.0");
    EXPECT_EQ(pdu->GetVarBind(0)->GetOidValue().idLength, 4u);
}

// A set only counts as a change for a read-write object that is not on the exclusion list.
TEST_F(MibStoreTest, SetByBindingCountsAsChangeUnlessExcludedOrReadOnly)
{
    ASSERT_TRUE(LoadText(Scalar("1.3.1", "rw", "INTEGER (0..9)", "read-write") +
                         Scalar("1.3.2", "ex", "INTEGER (0..9)", "read-write") +
                         Scalar("1.3.3", "ro", "INTEGER (0..9)", "read-only")));
    // Only the leaf .2.0 is excluded; the other read-write object keeps counting.
    m_Store->AddOidToExcluedeListForLastChangements("1.3.2.0");
    EXPECT_TRUE(m_Store->SetTimeOfLastChangement("1.3.1.0"));
    EXPECT_FALSE(m_Store->SetTimeOfLastChangement("1.3.2.0"));
    // Read-only objects and OIDs without an object are not counted either.
    EXPECT_FALSE(m_Store->SetTimeOfLastChangement("1.3.3.0"));
    EXPECT_FALSE(m_Store->SetTimeOfLastChangement("1.3.9.0"));

    auto pdu = Request("1.3.1.0");
    // The new value travels in the binding itself; ValidateNewSetValue and
    // SetObjectDataByVarBinding both read it from there.
    pdu->GetVarBind(0)->SetIntValue(4);
    IndexedSnmpPduWithTransmission request{pdu.get(), 0, nullptr};
    EXPECT_EQ(m_Store->ValidateNewSetValue(m_Store->GetMIBObjectbyOID("1.3.1.0"), request), SNMP_NO_ERROR);
    EXPECT_EQ(m_Store->SetObjectDataByVarBinding(request), SNMP_NO_ERROR);
    KMRMIBVariant value;
    m_Store->GetObjectValueByOID("1.3.1.0", value);
    EXPECT_EQ(value, KMRMIBVariant::FromInt(4));
    // 10 lies outside 0..9, so validation refuses it and the set does too, leaving the value at 4.
    pdu->GetVarBind(0)->SetIntValue(10);
    EXPECT_EQ(m_Store->ValidateNewSetValue(m_Store->GetMIBObjectbyOID("1.3.1.0"), request), SNMP_BAD_VALUE);
    EXPECT_EQ(m_Store->SetObjectDataByVarBinding(request), SNMP_BAD_VALUE);
    // Without an object there is nothing to validate against.
    EXPECT_EQ(m_Store->ValidateNewSetValue(nullptr, request), SNMP_GEN_ERR);
}

TEST_F(MibStoreTest, DraftsAndClonesMakeTableRows)
{
    // msgText lies under 5.8 and "after" lies at 5.9, so the leaf of "after" sorts after any row
    // under 5.8.
    ASSERT_TRUE(
        LoadText(Scalar("1.3.6.1.4.1.1206.4.2.3.5.8.1.3", "msgText", "DisplayString (SIZE (0..20))", "read-write") +
                 Scalar("1.3.6.1.4.1.1206.4.2.3.5.9", "after", "INTEGER", "read-only")));
    m_Store->CreateSortedOIDVectorForGetNextRequests();
    const std::string draft = "1.3.6.1.4.1.1206.4.2.3.5.8.1.3.0";
    // The leaf is moved into the draft: afterwards it can no longer be found by OID or in the
    // sorted list.
    EXPECT_EQ(m_Store->PutObjectToTempDraftObject(draft.c_str()), SNMP_NO_ERROR);
    EXPECT_EQ(m_Store->GetMIBObjectbyOID(draft.c_str()), nullptr);
    EXPECT_EQ(m_Store->FindOIDInSortedList(draft.c_str()), -1);
    // 1.3.9 has no object, so there is nothing to draft.
    EXPECT_EQ(m_Store->PutObjectToTempDraftObject("1.3.9"), SNMP_GEN_ERR);

    KMRMIBObject* row = nullptr;
    // Creates a new row object from the draft under a new OID with the value "hi" and hands it
    // back through row.
    ASSERT_EQ(m_Store->CreateObjectFromTempDraftObject(draft.c_str(), "1.3.6.1.4.1.1206.4.2.3.5.8.1.3.3.1",
                                                       KMRMIBVariant::FromBytes("hi", 2), row),
              SNMP_NO_ERROR);
    // The test takes ownership of the returned row and deletes it at the end of the test.
    std::unique_ptr<KMRMIBObject> owned(row);
    EXPECT_EQ(row->GetOID(), KMRString("1.3.6.1.4.1.1206.4.2.3.5.8.1.3.3.1"));
    // The row keeps the draft's SIZE (0..20).
    EXPECT_EQ(row->GetMaximum(), 20);
    EXPECT_EQ(m_Store->CreateObjectFromTempDraftObject("1.3.9", "1.3.9.1", KMRMIBVariant(), row), SNMP_GEN_ERR);

    // A clone joins the walk at its place.
    ASSERT_EQ(m_Store->CreateClonedObjectNewValues("1.3.6.1.4.1.1206.4.2.3.5.9.0", "1.3.6.1.4.1.1206.4.2.3.5.8.1.3.1",
                                                   KMRMIBVariant::FromInt(5)),
              SNMP_NO_ERROR);
    // The clone of "after" appears at its new OID in front of 5.9.0; the drafted msgText leaf does
    // not appear at all.
    EXPECT_EQ(Walk("1.3.6.1.4.1.1206.4.2.3.5"),
              (std::vector<std::string>{"1.3.6.1.4.1.1206.4.2.3.5.8.1.3.1", "1.3.6.1.4.1.1206.4.2.3.5.9.0"}));
    // A clone needs an existing source object.
    EXPECT_EQ(m_Store->CreateClonedObjectNewValues("1.3.9", "1.3.9.1", KMRMIBVariant()), SNMP_GEN_ERR);
}
