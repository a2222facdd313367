// KMRMibModuleWriter: an SMIv2 module text for a MIB description file, for SNMP managers.
#pragma once

#include <ostream>
#include <string>

// Writes the objects of a MIB description (the XML file the agent serves) as an SMIv2
// module that managers load to show names instead of numbers: one OBJECT-TYPE per
// scalar with its syntax, range or enumeration, access and description, and the inner
// nodes as OBJECT IDENTIFIER assignments. Objects under mib-2 (1.3.6.1.2.1) are left to
// the standard modules (SNMPv2-MIB and others), which every manager has; objects
// outside enterprises (1.3.6.1.4.1) and experimental (1.3.6.1.3) are refused. The module
// identity sits on the node that holds all exported objects (or the first top node).
// Table entries and not-accessible objects become plain OBJECT IDENTIFIER nodes: the
// description does not carry what SMIv2 needs for a conceptual row, and the agent
// answers neither.
// Thread safety: none needed; a pure function of its inputs.
class KMRMibModuleWriter
{
public:
    // Writes the module named sModule_i for sMibFile_i to out_o. Answers false with
    // sError_o set when the file cannot be read or holds something the module cannot
    // express (a bad name, a name given twice, an OID outside the subtrees above).
    static bool Write(const std::string& sMibFile_i, const std::string& sModule_i, std::ostream& out_o,
                      std::string& sError_o);

    // The module name for a description file: its base name without extension, upper
    // case, other characters than letters and digits as "-" (kmr-sign-mib.xml gives
    // KMR-SIGN-MIB); "KMR-MIB" when nothing usable is left.
    static std::string ModuleNameFor(const std::string& sMibFile_i);
};
