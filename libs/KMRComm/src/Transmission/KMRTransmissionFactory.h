// Internal: creating a transmission by the type name of its XML element, in two steps, and
// the table of type names that layers above add their transmissions to.
#pragma once

#include <KMRComm/Transmission/KMRTransmission.h>

namespace Transmission
{
// Makes an unconfigured transmission of one type.
using TransmissionMaker = KMRTransmission* (*)();
// Adds a type name (compared without regard to case) to the table that
// CreateTransmission reads. "Serial", "UDP" and "TCP" are in it from the start; a protocol
// layer adds its own from a static object in its source file, so that every program that
// loads the library finds them. A name that is already taken keeps its first maker and
// the answer is false. Thread safety: may be called from any thread, also during the
// static initialisation of the library.
bool RegisterTransmissionType(const char* type_i, TransmissionMaker make_i);
// The transmission of a registered type name, unconfigured; null for an unknown name.
KMRTransmission* CreateTransmissionOfType(const char* type_i);

// The transmission of the element's type (attribute "Type", without regard to case),
// configured with Initialize(node) but not yet connected, so that the caller can hold it
// before it delivers anything. Null, logged on the transmission logger, for an unknown
// type or a refused configuration. The caller owns the result.
KMRTransmission* CreateConfiguredTransmission(const KMRXMLNode& node_i, IKMRReceiver* receiver_i);
// EstablishConnection with its failures (false or an exception) logged; false on failure.
bool EstablishLogged(KMRTransmission& transmission_i, const KMRXMLNode& node_i);
} // namespace Transmission
