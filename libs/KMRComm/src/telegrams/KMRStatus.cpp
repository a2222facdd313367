// KMRStatus: combining and comparing status records.
#include <KMRComm/KMRStatus.h>

// ORs this record's status and both error bytes into the caller's bytes, so repeated calls collect
// every bit set in any record and never clear one.
void KMRStatus::MaskStatus(unsigned char& status1_io, unsigned char& error1_io, unsigned char& error2_io) const
{
    status1_io |= m_ucStatus1;
    error1_io |= m_ucError1;
    error2_io |= m_ucError2;
}

// Equal only when all three bytes match.
bool KMRStatus::IsEqual(const KMRStatus& other_i) const
{
    return m_ucStatus1 == other_i.m_ucStatus1 && m_ucError1 == other_i.m_ucError1 && m_ucError2 == other_i.m_ucError2;
}
