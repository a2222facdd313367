// KMRGuiTestSupport: a simulated controller, recorded message boxes and helpers for the dialog tests.
#pragma once

#include "KMRQtUserInterface.h"

#include <KMRComm/KCSendTelegram.h>
#include <KMRSim/KMRSimServer.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// Records every box the logic shows (title and text) and answers questions with m_eAnswer.
struct KMRRecordedMessages
{
    QStringList m_Texts;
    QStringList m_Titles;
    EKMRAnswer m_eAnswer = EKMRAnswer::Yes;
    // Called on the GUI thread as a box appears, to look at the dialog behind it.
    std::function<void(const QString&)> m_AtBox;

    void Install()
    {
        KMRQtUserInterface::SetMessageHook(
            [this](const QString& text_i, const QString& title_i, EKMRIcon, EKMRButtons buttons_i)
            {
                if (m_AtBox)
                    m_AtBox(text_i);
                m_Texts << text_i;
                m_Titles << title_i;
                return buttons_i == EKMRButtons::Ok ? EKMRAnswer::Ok : m_eAnswer;
            });
    }
    QString Last() const { return m_Texts.isEmpty() ? QString() : m_Texts.last(); }
    void Clear()
    {
        m_Texts.clear();
        m_Titles.clear();
    }
};

inline std::vector<uint8_t> TestBytes(size_t size_i, uint8_t seed_i)
{
    std::vector<uint8_t> bytes(size_i);
    for (size_t i = 0; i < size_i; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed_i);
    return bytes;
}

// The commands a simulated controller received, from its trace ("RECV 02 01 ..." lines).
class KMRSimCommandLog
{
public:
    // Options for a KMRSimServer that reports to this log.
    KMRSimServerOptions Options()
    {
        KMRSimServerOptions options;
        options.trace = true;
        options.log = [this](const std::string& line_i) { _Add(line_i); };
        return options;
    }
    std::vector<uint8_t> Commands() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Commands;
    }
    int Count(uint8_t command_i) const
    {
        int count = 0;
        for (uint8_t command : Commands())
            count += command == command_i ? 1 : 0;
        return count;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Commands.clear();
    }

private:
    void _Add(const std::string& line_i)
    {
        if (line_i.rfind("RECV ", 0) != 0)
            return;
        std::istringstream words(line_i.substr(5));
        std::vector<unsigned char> frame;
        std::string word;
        while (words >> word && word.size() == 2 && word[0] != '[')
            frame.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
        const KCSendTelegram request(frame.data(), static_cast<unsigned int>(frame.size()));
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Commands.push_back(request.GetCmd());
    }

    mutable std::mutex m_Lock;
    std::vector<uint8_t> m_Commands;
};
