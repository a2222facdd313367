// The logging facade: configuration, levels, and the failure gate.
#include <KMRLogging/KMRLogger.h>

#include <gtest/gtest.h>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// An appender that fails on every write, as a broken back end would.
class ThrowingAppender : public log4cxx::AppenderSkeleton
{
public:
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override
    {
        // Every append throws, so each write that reaches this appender counts as one back-end
        // failure.
        throw std::runtime_error("disk full");
    }
};

std::string ReadFile(const std::string& path_i)
{
    std::ifstream in(path_i);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KMRLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // m_iErrorCount is process-wide; resetting it keeps a failure in one test from switching
        // logging off in the next.
        KMRLogger::m_iErrorCount = 1;
        // Reports go into m_Reports instead of syslog, so a test can count them.
        KMRLogger::SetEventLogHook([this](const std::string& text_i) { m_Reports.push_back(text_i); });
    }
    void TearDown() override
    {
        // The hook captures this, which is gone after the test, so it is cleared here.
        KMRLogger::SetEventLogHook({});
        KMRLogger::m_iErrorCount = 1;
    }
    std::vector<std::string> m_Reports;
};
} // namespace

TEST_F(KMRLoggerTest, ConfiguresFromXmlAndWritesAtEnabledLevels)
{
    const std::string logFile = ::testing::TempDir() + "kmrlogger_test.log";
    const std::string config = ::testing::TempDir() + "kmrlogger_config.xml";
    // The config sets the root to debug and org.kelmar.test to info, all going to one file that is
    // overwritten on each run.
    std::ofstream(config) << R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.FileAppender">
    <param name="File" value=")"
                          << logFile << R"("/>
    <param name="Append" value="false"/>
    <layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%p %c %m%n"/></layout>
  </appender>
  <logger name="org.kelmar.test"><level value="info"/></logger>
  <root><priority value="debug"/><appender-ref ref="file"/></root>
</log4j:configuration>)";
    EXPECT_FALSE(KMRLogger::Configure("/nonexistent/config.xml"));
    ASSERT_TRUE(KMRLogger::Configure(config.c_str()));

    KMRLogger logger;
    // An unbound logger answers false and writes nothing, which the "unbound" check below
    // confirms.
    EXPECT_FALSE(logger.IsErrorEnabled()) << "no logger bound yet";
    logger.Error("unbound");
    logger.SetLogger("org.kelmar.test");
    EXPECT_TRUE(logger.IsInfoEnabled());
    EXPECT_FALSE(logger.IsDebugEnabled());
    logger.Debug("hidden");
    // Only the ASCII prefix is looked for in the file, so the check does not depend on how the
    // umlauts are encoded.
    logger.Info("SEND:    ÄÖÜ");
    logger.SetLevel(static_cast<LoggerLevel>(7));
    // Level 7 is ignored, so the logger stays at info and debug stays off.
    EXPECT_FALSE(logger.IsDebugEnabled()) << "an unknown level changes nothing";
    logger.SetLevel(LOGGER_LEVEL_DEBUG);
    EXPECT_TRUE(logger.IsDebugEnabled());
    logger.Debug("visible");
    logger.SetLevel(LOGGER_LEVEL_ERROR);
    EXPECT_FALSE(logger.IsWarnEnabled());
    EXPECT_TRUE(logger.IsFatalEnabled());

    const std::string text = ReadFile(logFile);
    EXPECT_NE(std::string::npos, text.find("INFO org.kelmar.test SEND:    ")) << text;
    EXPECT_NE(std::string::npos, text.find("DEBUG org.kelmar.test visible")) << text;
    EXPECT_EQ(std::string::npos, text.find("hidden"));
    EXPECT_EQ(std::string::npos, text.find("unbound"));
    // No back-end failure happened in this test, so nothing was reported.
    EXPECT_TRUE(m_Reports.empty());
}

TEST_F(KMRLoggerTest, SameNameSharesOneBackEndLogger)
{
    KMRLogger a;
    KMRLogger b;
    a.SetLogger("org.kelmar.shared");
    b.SetLogger("org.kelmar.shared");
    a.SetLevel(LOGGER_LEVEL_WARN);
    // Both objects are bound to one back-end logger, so a level set through a reaches b; a copy
    // shares it too.
    EXPECT_FALSE(b.IsInfoEnabled());
    b.SetLevel(LOGGER_LEVEL_DEBUG);
    EXPECT_TRUE(a.IsDebugEnabled());
    KMRLogger copy(a);
    EXPECT_TRUE(copy.IsDebugEnabled());
}

TEST_F(KMRLoggerTest, ABackEndFailureIsSwallowedReportedOnceAndStopsLogging)
{
    KMRLogger logger;
    logger.SetLogger("org.kelmar.failing");
    auto backEnd = log4cxx::Logger::getLogger("org.kelmar.failing");
    // Without additivity, writes go only to the throwing appender and never to appenders a
    // previous test left on the root.
    backEnd->setAdditivity(false);
    backEnd->addAppender(std::make_shared<ThrowingAppender>());
    logger.SetLevel(LOGGER_LEVEL_DEBUG);

    // The appender's exception is swallowed and takes the count from 1 to 0; the report waits for
    // the next call.
    EXPECT_NO_THROW(logger.Error("first"));
    EXPECT_EQ(0, KMRLogger::m_iErrorCount.load());
    EXPECT_TRUE(m_Reports.empty());

    // The gate sees 0, reports once, stores −1 and writes nothing.
    logger.Error("second");
    ASSERT_EQ(1u, m_Reports.size());
    EXPECT_EQ("An Error occured when logging a Message! Logging will be stopped!", m_Reports[0]);

    logger.Error("third");
    // With the count negative, writes and level checks answer at once and add no second report.
    EXPECT_FALSE(logger.IsErrorEnabled());
    EXPECT_FALSE(logger.IsFatalEnabled());
    EXPECT_EQ(1u, m_Reports.size());
    EXPECT_LT(KMRLogger::m_iErrorCount.load(), 0);
    // The back-end logger lives for the whole process, so the throwing appender is removed before
    // other tests use it.
    backEnd->removeAllAppenders();
}
