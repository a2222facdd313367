// KMRSimCardLibrary: the simulated PROFIBUS card (libkmrcardsim.so) in front of the simulated DP slave.
#pragma once

#include <stdint.h>

// The library exports the card-access functions of linkcard/kmrcardaccess.h (KMRCardOpen,
// KMRCardSend, KMRCardReceive, KMRCardClose, KMRCardSetWindow). Each handle owns a sign
// controller behind a DP-V1 slave (station KMR_CARDSIM_SLAVE, default 1; ident
// KMR_CARDSIM_IDENT in hexadecimal, default 1811). Each request block becomes one FDL frame
// to the slave; its answer becomes the confirmation. The card's own station is 2 and its
// description "KMR simulated PROFIBUS card".
// Test controls (not part of the card-access interface):
extern "C"
{
    // Non-zero: the card takes requests but confirms none.
    __attribute__((visibility("default"))) void KMRCardSimSetSilent(int32_t silent_i);
    // Non-zero: the card refuses SAP activations (status 1) until switched off again.
    __attribute__((visibility("default"))) void KMRCardSimSetRefuseSaps(int32_t refuse_i);
    // Non-zero: SRD confirmations carry 260 data bytes (the most a block holds).
    __attribute__((visibility("default"))) void KMRCardSimSetLongAnswers(int32_t long_i);
    // Non-zero: the card confirms every request twice (a late confirmation, then a fresh one).
    __attribute__((visibility("default"))) void KMRCardSimSetConfirmTwice(int32_t twice_i);
    // The description the read-value confirmation carries (NULL: the default).
    __attribute__((visibility("default"))) void KMRCardSimSetDescription(const char* pszDescription_i);
    // Request blocks taken since load.
    __attribute__((visibility("default"))) uint32_t KMRCardSimRequestCount(void);
}
