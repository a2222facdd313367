// Internal: creating a transmission by the type name of its XML element, in two steps.
#pragma once

#include <KMRComm/Transmission/KMRTransmission.h>

namespace Transmission
{
// The transmission of the element's type (attribute "Type", without regard to case),
// configured with Initialize(node) but not yet connected, so that the caller can hold it
// before it delivers anything. Null, logged on the transmission logger, for an unknown
// type or a refused configuration. The caller owns the result.
KMRTransmission* CreateConfiguredTransmission(const KMRXMLNode& node_i, IKMRReceiver* receiver_i);
// EstablishConnection with its failures (false or an exception) logged; false on failure.
bool EstablishLogged(KMRTransmission& transmission_i, const KMRXMLNode& node_i);
} // namespace Transmission
