// The configuration file of kmrsnmpagent and the SMIv2 module written from a MIB description.
#include "KMRAgentConfig.h"
#include "KMRMibModuleWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Test fixture that gives each test its own scratch folder, named from the process id and the test
// name so that parallel runs and neighbouring tests never share files; TearDown deletes the folder
// with everything in it.
class ScratchDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TEST_TMPDIR is used when it is set, otherwise /tmp; for example, pid 4242 running
        // ReadsKeysCommentsAndMibRelativeToTheFile gets
        // /tmp/agentconfig-4242-ReadsKeysCommentsAndMibRelativeToTheFile.
        const char* base = std::getenv("TEST_TMPDIR");
        m_Dir = std::filesystem::path(base != nullptr ? base : "/tmp") /
                ("agentconfig-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_Dir); }

    // Writes the text to a file in the scratch folder and returns its full path. The temporary
    // ofstream is destroyed at the end of the statement, so the file is flushed and closed before
    // anyone reads it.
    std::string Write(const std::string& name_i, const std::string& text_i)
    {
        const std::string path = (m_Dir / name_i).string();
        std::ofstream(path) << text_i;
        return path;
    }

    std::filesystem::path m_Dir;
};

using AgentConfig = ScratchDir;

// Blanks around keys and values are trimmed but inner spaces are kept ("r o"), and blank lines and
// # lines are skipped. A relative mib path is resolved against the folder of the configuration
// file, not the working directory.
TEST_F(AgentConfig, ReadsKeysCommentsAndMibRelativeToTheFile)
{
    // The MIB description has to exist because Read refuses a mib value it cannot read, as the
    // next test shows.
    Write("sign.xml", "<MIB/>");
    const std::string file = Write("agent.conf", "# comment\n\n  udp = 0.0.0.0:161  \nread-community=r o\n"
                                                 "mib = sign.xml\nlog-level = info\n");
    KMRAgentConfig config;
    std::string error;
    ASSERT_TRUE(config.Read(file, error)) << error;
    EXPECT_EQ("0.0.0.0:161", *config.Get("udp"));
    EXPECT_EQ("r o", *config.Get("read-community"));
    EXPECT_EQ((m_Dir / "sign.xml").string(), *config.Get("mib"));
    // Get returns a pointer, and it is null for any key the file did not set.
    EXPECT_EQ(nullptr, config.Get("write-community"));
}

// Each bad file is refused as a whole, naming file, line and problem.
TEST_F(AgentConfig, RefusesBadLinesWithFileAndLine)
{
    // Writing a file inside folder.xml makes folder.xml a directory, so the mib case below names a
    // path that exists but cannot be read as a description.
    Write("folder.xml/.keep", "");
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"udp = 127.0.0.1:0\nport = 161\n", ":2: unknown key \"port\""},
        {"udp = localhost:161\n", ":1: bad address \"localhost:161\""},
        {"udp = 127.0.0.1:65536\n", ":1: bad address"},
        {"udp = 127.0.0.1\n", ":1: bad address"},
        {"udp = 1.2.3:161\n", ":1: bad address"},
        {"\n# x\nmib = missing.xml\n", ":3: cannot read the MIB description"},
        {"mib = folder.xml\n", ":1: cannot read the MIB description"},
        {"read-community public\n", ":1: expected KEY = VALUE"},
        {"read-community =\n", ":1: \"read-community\" has no value"},
        {"log-level = loud\n", ":1: unknown log level \"loud\""},
        {"udp = 127.0.0.1:1\nudp = 127.0.0.1:2\n", ":2: \"udp\" is set a second time"},
    };
    // Every case overwrites the same bad.conf. The expected text is searched for directly after
    // the full path, so the file name, the line number (":2:" for the second line) and the message
    // are all checked together.
    for (const auto& c : cases)
    {
        const std::string file = Write("bad.conf", c.text);
        KMRAgentConfig config;
        std::string error;
        EXPECT_FALSE(config.Read(file, error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(file + c.expected)) << error;
        // A refused file leaves no key behind, even when a valid udp line came before the bad one.
        EXPECT_EQ(nullptr, config.Get("udp")) << c.text;
    }
    KMRAgentConfig config;
    std::string error;
    // A configuration file that does not exist is reported under its own name.
    EXPECT_FALSE(config.Read((m_Dir / "none.conf").string(), error));
    EXPECT_NE(std::string::npos, error.find("none.conf: cannot read the configuration file")) << error;
}

using MibModule = ScratchDir;

// MIB description that mixes a mib-2 counter with enterprise scalars of several old-style
// syntaxes, a description containing double quotes, and a not-accessible object.
const char* const MIB = R"(<MIB><NODES>
  <NODE OID="1.3.6.1.2.1.11" NAME="snmp"/>
  <NODE OID="1.3.6.1.4.1.1206.4.2.3" NAME="dms"/>
  <SCALAR OID="1.3.6.1.2.1.11.1" NAME="snmpInPkts"><SYNTAX>Counter</SYNTAX><ACCESS>read-only</ACCESS>
    <DESCRIPTION>In.</DESCRIPTION></SCALAR>
  <SCALAR OID="1.3.6.1.4.1.1206.4.2.3.1" NAME="level"><SYNTAX>INTEGER (0..255)</SYNTAX>
    <ACCESS>read-write</ACCESS><DESCRIPTION>Says "hi". DEFVAL { 0 }</DESCRIPTION></SCALAR>
  <SCALAR OID="1.3.6.1.4.1.1206.4.2.3.2" NAME="mode"><SYNTAX>INTEGER { other(1), auto(2) }</SYNTAX>
    <ACCESS>read-only</ACCESS><DESCRIPTION>Mode.</DESCRIPTION></SCALAR>
  <SCALAR OID="1.3.6.1.4.1.1206.4.2.3.3" NAME="label"><SYNTAX>DisplayString (SIZE (0..32))</SYNTAX>
    <ACCESS>read-only</ACCESS><DESCRIPTION>Label.</DESCRIPTION></SCALAR>
  <SCALAR OID="1.3.6.1.4.1.1206.4.2.3.4" NAME="load"><SYNTAX>Gauge (0..1000)</SYNTAX>
    <ACCESS>read-only</ACCESS><DESCRIPTION>Load.</DESCRIPTION></SCALAR>
  <SCALAR OID="1.3.6.1.4.1.1206.4.2.3.5" NAME="rows"><SYNTAX>DmsMessageEntry</SYNTAX>
    <ACCESS>not-accessible</ACCESS><DESCRIPTION>Rows.</DESCRIPTION></SCALAR>
</NODES></MIB>)";

// Checks the module by substrings: the header and imports, a MODULE-IDENTITY for the dms node, the
// nema arc hung under enterprises, the syntaxes rewritten to SMIv2 forms, double quotes turned
// into single ones, and a not-accessible object written as a plain OBJECT IDENTIFIER.
TEST_F(MibModule, WritesObjectsUnderNamedArcsAndLeavesMib2ToTheStandardModules)
{
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(KMRMibModuleWriter::Write(Write("sign.xml", MIB), "SIGN-MIB", out, error)) << error;
    const std::string text = out.str();
    for (const char* expected :
         {"SIGN-MIB DEFINITIONS ::= BEGIN", "FROM SNMPv2-SMI", "DisplayString\n        FROM SNMPv2-TC",
          "dms MODULE-IDENTITY", "::= { devices 3 }", "nema OBJECT IDENTIFIER ::= { enterprises 1206 }",
          "SYNTAX      Integer32 (0..255)", "MAX-ACCESS  read-write", "DESCRIPTION \"Says 'hi'. DEFVAL { 0 }\"",
          "INTEGER { other(1), auto(2) }", "DisplayString (SIZE (0..32))", "Gauge32 (0..1000)",
          "rows OBJECT IDENTIFIER ::= { dms 5 }", "\nEND\n"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    // Objects under mib-2 belong to the standard modules, so neither the counter's name nor its
    // Counter32 type may appear in the module.
    EXPECT_EQ(std::string::npos, text.find("snmpInPkts"));
    EXPECT_EQ(std::string::npos, text.find("Counter32"));
    // "--" would end an ASN.1 comment in the middle of a line.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // Only lines that start with a comment are checked, and any second "--" after their first
        // two characters fails the test.
        if (line.rfind("--", 0) == 0)
        {
            EXPECT_EQ(std::string::npos, line.find("--", 2)) << line;
        }
    }
}

// Each case is one node list that the writer must refuse, and the error only has to contain the
// given phrase.
TEST_F(MibModule, RefusesWhatAModuleCannotExpress)
{
    const struct
    {
        const char* nodes;
        const char* expected;
    } cases[] = {
        {R"(<NODE OID="1.3.6.1.4.1.9.1" NAME="a"/><NODE OID="1.3.6.1.4.1.9.2" NAME="a"/>)", "given to two OIDs"},
        {R"(<NODE OID="1.3.6.1.4.1.9.1" NAME="Upper"/>)", "is no SMIv2 name"},
        {R"(<NODE OID="1.3.6.1.6.1" NAME="elsewhere"/>)", "is outside enterprises"},
        {R"(<NODE OID="1.3.x" NAME="broken"/>)", "no usable OID"},
        {R"(<NODE OID="1.3.6.1.2.1.1" NAME="system"/>)", "has no scalar outside mib-2"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out;
        std::string error;
        const std::string file = Write("bad.xml", std::string("<MIB><NODES>") + c.nodes + "</NODES></MIB>");
        EXPECT_FALSE(KMRMibModuleWriter::Write(file, "BAD-MIB", out, error)) << c.nodes;
        EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
    }
    std::ostringstream out;
    std::string error;
    // A description file that does not exist is refused as well; the error text is not checked
    // here.
    EXPECT_FALSE(KMRMibModuleWriter::Write((m_Dir / "none.xml").string(), "X-MIB", out, error));
}

// The name is the file's stem in upper case, with underscores and spaces turned into hyphens. A
// stem that starts with a digit falls back to KMR-MIB.
TEST(MibModuleName, ComesFromTheFileName)
{
    EXPECT_EQ("KMR-SIGN-MIB", KMRMibModuleWriter::ModuleNameFor("/usr/share/kmrsnmpagent/kmr-sign-mib.xml"));
    EXPECT_EQ("MY-SIGN-V2", KMRMibModuleWriter::ModuleNameFor("my_sign v2.xml"));
    EXPECT_EQ("KMR-MIB", KMRMibModuleWriter::ModuleNameFor("2nd.xml"));
}
} // namespace

namespace
{
// Exit code and combined output of one run of the agent program. The status stays -1 when the
// program could not be started or did not exit normally.
struct AgentRun
{
    int status = -1;
    std::string output;
};

AgentRun RunAgent(const std::string& arguments_i)
{
    AgentRun run;
    // The "2>&1" folds the program's error messages into the captured output so the test can
    // search them.
    FILE* pipe = ::popen((std::string(KMRSNMPAGENT_PROGRAM) + " " + arguments_i + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t got = 0;
    // Reads until end of file, so pclose only waits for a program that has already written
    // everything.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

using AgentProgram = ScratchDir;

// The program refuses a bad file before it loads or binds anything, and the command line
// wins over the file.
TEST_F(AgentProgram, RefusesABadConfigurationAndLetsTheCommandLineWin)
{
    // udp-port is not a known key, so the program must exit with code 2 and name the file and line
    // before it loads or binds anything.
    const std::string bad = Write("bad.conf", "udp = 127.0.0.1:0\nudp-port = 161\n");
    const AgentRun refused = RunAgent("--config " + bad);
    EXPECT_EQ(2, refused.status);
    EXPECT_NE(std::string::npos, refused.output.find("kmrsnmpagent: " + bad + ":2: unknown key \"udp-port\""))
        << refused.output;

    // Template whose two %s fill the node name and the scalar name prefix, so one text yields two
    // distinguishable descriptions; the 512-byte buffer holds the filled text.
    const char* const mib = R"(<MIB><NODES><NODE OID="1.3.6.1.4.1.9" NAME="%s"/>
        <SCALAR OID="1.3.6.1.4.1.9.1" NAME="%sValue"><SYNTAX>INTEGER</SYNTAX><ACCESS>read-only</ACCESS>
        <DESCRIPTION>x</DESCRIPTION></SCALAR></NODES></MIB>)";
    char text[512];
    std::snprintf(text, sizeof(text), mib, "fromFile", "fromFile");
    Write("file.xml", text);
    std::snprintf(text, sizeof(text), mib, "fromLine", "fromLine");
    const std::string line = Write("line.xml", text);
    const std::string config = Write("agent.conf", "mib = file.xml\n");

    // --export-mib prints the module built from the configured MIB: with only the file's mib key
    // the fromFile objects appear, and --mib on the command line replaces that key.
    const AgentRun fromFile = RunAgent("--config " + config + " --export-mib");
    EXPECT_EQ(0, fromFile.status) << fromFile.output;
    EXPECT_NE(std::string::npos, fromFile.output.find("fromFileValue OBJECT-TYPE")) << fromFile.output;
    const AgentRun fromLine = RunAgent("--config " + config + " --mib " + line + " --export-mib");
    EXPECT_EQ(0, fromLine.status) << fromLine.output;
    EXPECT_NE(std::string::npos, fromLine.output.find("fromLineValue OBJECT-TYPE")) << fromLine.output;
}
} // namespace
