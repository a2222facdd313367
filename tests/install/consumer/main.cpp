// Builds a version request with the installed communication library and reads an XML
// text with the installed XML library; prints the request bytes.
#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRKCSendTelegramFactory.h>
#include <KMRXML/KMRXMLDocument.h>

#include <cstdio>

int main()
{
    KMRXMLDocument document;
    document.SetXML(KMRString("<consumer><item>installed</item></consumer>"));

    KMRKCSendTelegramFactory factory;
    KMRAbstractTelegram* request = factory.CreateGetSoftwareVersionTelegram(1, 0, 7, 0);
    if (request == nullptr || request->GetSize() == 0)
        return 1;
    for (unsigned int i = 0; i < request->GetSize(); ++i)
        std::printf("%02X ", request->GetTelegramStream()[i]);
    std::printf("\n");
    KMRAbstractTelegram::Release(request);
    return 0;
}
