// AbstractProfibusInterface: what a PROFIBUS transmission needs of a DP master, whichever it is.
#pragma once

#include <KMRComm/KMRThread.h>

#include <atomic>
#include <cstdint>
#include <string>

// The process-wide PROFIBUS interface: a thread of its own (named "Profibus interface
// Thread") plus the operations that bring a slave into data exchange and carry telegrams in
// DP-V1 class-2 write and read services. Implementations: the tool's own DP master on a
// pass-through converter (ProfiBusInterface) and the interface over the DP master driver.
//
// Caller's order: GetInstance of the implementation, Start the thread, StartCommunication,
// OpenSlave, CreateAsynchronousConnection, InitiateAsynchronousConnection, then pairs of
// WriteAsynchronousData / ReadAsynchronousData, and at the end CloseSlave,
// StopCommunication, Destroy. No operation throws: failures are false or 0.
// Thread safety: the operations may be called from one caller thread while the interface's
// own thread runs; GetInstance and Destroy from one thread only.
class AbstractProfibusInterface : public KMRThread
{
public:
    // Deletes the live interface (of either implementation), ending its thread first, and
    // empties m_pInstance. Nothing happens when there is none.
    static void Destroy();

    ~AbstractProfibusInterface() override;

    int32_t Run() override = 0;
    // Opens the port COM<portNumber_i> and sets the bus speed; true when the bus is usable.
    virtual bool StartCommunication(uint32_t portNumber_i, uint32_t baudrate_i) = 0;
    // Forgets every slave and the class-2 connection and closes the port. Always true.
    virtual bool StopCommunication() = 0;
    // Brings the slave into data exchange; false for a bad address or a failed step.
    virtual bool OpenSlave(uint8_t slave_i) = 0;
    virtual bool CloseSlave(uint8_t slave_i) = 0;
    // Cyclic process data: the input bytes read into buffer_o, or the bytes written; 0 when
    // not supported or failed.
    virtual uint32_t ReadData(uint8_t slave_i, uint8_t* buffer_o) = 0;
    virtual uint32_t WriteData(uint8_t slave_i, uint32_t length_i, const uint8_t* data_i) = 0;
    // Sets up and initiates the DP-V1 class-2 connection to the slave.
    virtual bool CreateAsynchronousConnection(uint8_t slave_i) = 0;
    virtual bool InitiateAsynchronousConnection(uint8_t slave_i) = 0;
    // Class-2 read: the number of data bytes copied into buffer_o (at most length_i); 0 when
    // the slave has no answer ready or the read failed.
    virtual uint32_t ReadAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                          uint8_t* buffer_o) = 0;
    // Class-2 write: non-zero when the slave confirmed the write; 0 on failure.
    virtual uint32_t WriteAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                           const uint8_t* data_i) = 0;
    virtual bool ChangeSlaveAddress(uint8_t slave_i, uint8_t newAddress_i) = 0;
    // StartCommunication on a named port: a device path, "COMn" or "sim:<path>" (where the
    // implementation's port code takes it).
    virtual bool StartCommunicationOnPort(const std::string& port_i, uint32_t baudrate_i) = 0;
    // One diagnosis request to a station with communication started (no slave needs to be
    // open): true and its ident number when it answers.
    virtual bool IdentifyStation(uint8_t station_i, uint16_t* ident_o) = 0;
    // How long OpenSlave, and CreateAsynchronousConnection with InitiateAsynchronousConnection,
    // last at most when the slave stays silent (milliseconds, fixed pauses scaled), so the
    // tool can tell the user how long a connection attempt may take; 0 when quick.
    // pauseScale_i: the factor of the fixed pauses (the clock's Pause).
    virtual uint32_t GetOpenSlaveBoundMs(double pauseScale_i) const { return 0; }
    virtual uint32_t GetInitiateBoundMs(double pauseScale_i) const { return 0; }
    // The same for one class-2 read or write.
    virtual uint32_t GetRequestBoundMs() const { return 0; }

    // The interface, its driver and its port exist once per process, so one connection at a
    // time may use them: Claim answers true for the first user and for that user again, false
    // for any other until the first calls Unclaim. Any thread.
    static bool Claim(const void* user_i);
    static void Unclaim(const void* user_i);

    // The live interface; null when none.
    static AbstractProfibusInterface* m_pInstance;
    // The system identifier of the interface thread, set when its Run starts; 0 before.
    static std::atomic<uint64_t> m_dwThreadID;

protected:
    AbstractProfibusInterface();
};
