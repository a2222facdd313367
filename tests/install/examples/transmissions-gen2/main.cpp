// A UDP transmission created from its XML element, as docs/transmissions-gen2.md shows;
// the program configures no logging, so the libraries must not write anything.
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/KMRTransmission.h>
#include <KMRXML/KMRXMLDocument.h>

#include <cstdio>

namespace
{
class Receiver : public Transmission::IKMRReceiver
{
public:
    void OnReceive(const Transmission::KMRTelegram&, Transmission::KMRTransmission*) override {}
};
} // namespace

int main()
{
    Receiver receiver;
    KMRXMLDocument document;
    document.SetXML(KMRString("<Transmission Type=\"UDP\"><Properties><Address>127.0.0.1</Address>"
                              "<Port>0</Port></Properties></Transmission>"));
    Transmission::KMRTransmission* transmission =
        Transmission::KMRTransmission::CreateTransmission(document.SelectSingleNode("/Transmission"), &receiver);
    if (transmission == nullptr)
        return 1;
    // A refused configuration is logged, and answered with null.
    KMRXMLDocument refused;
    refused.SetXML(KMRString("<Transmission Type=\"UDP\"><Properties><Port>12a</Port></Properties></Transmission>"));
    if (Transmission::KMRTransmission::CreateTransmission(refused.SelectSingleNode("/Transmission"), &receiver) !=
        nullptr)
        return 2;
    transmission->UnInitialize();
    transmission->Release();
    std::printf("UDP transmission created and released\n");
    return 0;
}
