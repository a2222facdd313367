// KMRSimFleet: simulated controllers on loopback for fleet tests, and a flash script for them.
#pragma once

#include <KMRComm/KCSendTelegram.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRSim/KMRSimServer.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// K simulators, each on a free UDP port of 127.0.0.1 at KelmarCom2 address 1 .. K, with a
// random firmware image per controller in dir_i, and the items of a flash script for them.
class KMRSimFleet
{
public:
    KMRSimFleet(size_t count_i, const std::filesystem::path& dir_i, size_t imageBytes_i = 3000) : m_Dir(dir_i)
    {
        std::mt19937 random(static_cast<unsigned>(count_i * 7 + imageBytes_i));
        for (size_t i = 0; i < count_i; ++i)
        {
            KMRSimServerOptions options;
            options.controller.userAddress = static_cast<uint8_t>(i + 1);
            m_Sims.push_back(std::make_unique<KMRSimServer>(options));
            m_Sims.back()->StartUdp();
            std::vector<uint8_t> image(imageBytes_i + i * 300);
            for (auto& b : image)
                b = static_cast<uint8_t>(random());
            std::ofstream(ImagePath(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            m_Images.push_back(std::move(image));
        }
    }

    KMRSimServer& Sim(size_t i_i) { return *m_Sims.at(i_i); }
    const std::vector<uint8_t>& Image(size_t i_i) const { return m_Images.at(i_i); }
    std::filesystem::path ImagePath(size_t i_i) const { return m_Dir / ("fw" + std::to_string(i_i) + ".img"); }
    // The flash item that loads controller i_i's image.
    std::string Item(size_t i_i) const { return UdpItem(ImagePath(i_i).string(), i_i + 1, m_Sims.at(i_i)->Port()); }

    static std::string UdpItem(const std::string& file_i, size_t address_i, uint16_t port_i)
    {
        return "<FlashItem ImageFile=\"" + file_i + "\" ConnectionType=\"UDP\" KC2Addr=\"" + std::to_string(address_i) +
               "\" RemoteIP=\"127.0.0.1\" RemotePort=\"" + std::to_string(port_i) + "\" LocalIP=\"\" LocalPort=\"0\"/>";
    }
    // Writes a flash script of the items; answers its path.
    std::string WriteScript(const std::vector<std::string>& items_i, const std::string& name_i = "flash.xml") const
    {
        std::ofstream out(m_Dir / name_i);
        out << "<FlashScript>\n";
        for (const std::string& item : items_i)
            out << "  " << item << "\n";
        out << "</FlashScript>\n";
        return (m_Dir / name_i).string();
    }

private:
    std::filesystem::path m_Dir;
    std::vector<std::unique_ptr<KMRSimServer>> m_Sims;
    std::vector<std::vector<uint8_t>> m_Images;
};

// Several controllers behind one UDP port, as on a bus behind a gateway: every request
// reaches each controller and the addressed one answers. Records, in arrival order, which
// controller each request was for and its command.
class KMRSimBus
{
public:
    struct Frame
    {
        int controller; // index, -1: none, -2: more than one (a collision on the bus)
        uint8_t command;
    };

    explicit KMRSimBus(const std::vector<uint8_t>& addresses_i)
    {
        for (uint8_t address : addresses_i)
        {
            KMRSimControllerSettings settings;
            settings.userAddress = address;
            m_Controllers.push_back(std::make_unique<KMRSimController>(settings));
            m_Protocols.push_back(std::make_unique<KMRSimProtocol>(*m_Controllers.back()));
        }
        m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_iSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&local), &length);
        m_usPort = ntohs(local.sin_port);
        ::pipe2(m_Stop, O_CLOEXEC);
        m_Thread = std::thread([this] { _Serve(); });
    }
    ~KMRSimBus()
    {
        (void)!::write(m_Stop[1], "x", 1);
        m_Thread.join();
        ::close(m_iSocket);
        ::close(m_Stop[0]);
        ::close(m_Stop[1]);
    }

    uint16_t Port() const { return m_usPort; }
    KMRSimController& Controller(size_t i_i) { return *m_Controllers.at(i_i); }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

private:
    void _Serve()
    {
        for (;;)
        {
            pollfd fds[2] = {{m_iSocket, POLLIN, 0}, {m_Stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            uint8_t buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t got =
                ::recvfrom(m_iSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                continue;
            Frame frame{-1, 0};
            try
            {
                const KCSendTelegram request(buffer, static_cast<unsigned int>(got));
                frame.command = request.GetCmd();
                for (size_t i = 0; i < m_Controllers.size(); ++i)
                    if (m_Controllers[i]->IsAddressed(request.GetAddr(), request.GetCmd()))
                        frame.controller = frame.controller == -1 ? static_cast<int>(i) : -2;
            }
            catch (...)
            {
            }
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Frames.push_back(frame);
            }
            for (auto& protocol : m_Protocols)
                if (const auto answer = protocol->Process(buffer, static_cast<size_t>(got)))
                    ::sendto(m_iSocket, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::vector<std::unique_ptr<KMRSimController>> m_Controllers;
    std::vector<std::unique_ptr<KMRSimProtocol>> m_Protocols;
    int m_iSocket = -1;
    int m_Stop[2] = {-1, -1};
    uint16_t m_usPort = 0;
    std::mutex m_Mutex;
    std::vector<Frame> m_Frames;
    std::thread m_Thread;
};

// The real clock, running factor_i times faster: a response time-out of 2000 ms lasts
// 2000 / factor_i ms, so a controller that never answers is given up quickly. Live
// simulators on loopback answer well within the shortened time-outs; a late answer is
// taken at the next attempt as it would be on a slow line.
class KMRFastClock : public KMRTimeSource
{
public:
    explicit KMRFastClock(uint64_t factor_i) : m_ulFactor(factor_i) {}
    uint32_t GetTickCount() override
    {
        return static_cast<uint32_t>(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now().time_since_epoch())
                                                               .count()) *
                                     m_ulFactor);
    }
    bool WaitForEvent(KMREvent& event_i, uint32_t timeoutMs_i) override
    {
        return event_i.Wait(static_cast<uint32_t>(timeoutMs_i / m_ulFactor + 1));
    }

private:
    uint64_t m_ulFactor;
};
