/*
 * Wraps libgsm in one encoder state and one decoder state, both switched to the WAV49 framing, and
 * turns each 65-byte block into two codec frames of 160 samples and back. The constructor calls
 * Reset, so both states exist before the first block.
 */
#include "media/uGsmCodec.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace {
gsm_state* NewWav49State() {
    gsm_state* state = gsm_create();
    if (!state)
        throw std::bad_alloc();
    int on = 1;
    gsm_option(state, GSM_OPT_WAV49, &on);
    return state;
}
} // namespace

TGsmCodec::TGsmCodec() {
    Reset();
}

TGsmCodec::~TGsmCodec() {
    gsm_destroy(FEncoder);
    gsm_destroy(FDecoder);
}

// Both new states are made before either old one is freed. A failed allocation therefore throws
// with the previous states still in place.
void TGsmCodec::Reset() {
    gsm_state* encoder = NewWav49State();
    gsm_state* decoder = nullptr;
    try {
        decoder = NewWav49State();
    } catch (...) {
        gsm_destroy(encoder);
        throw;
    }
    if (FEncoder)
        gsm_destroy(FEncoder);
    if (FDecoder)
        gsm_destroy(FDecoder);
    FEncoder = encoder;
    FDecoder = decoder;
}

void TGsmCodec::EncodeBlock(const int16_t* samples, uint8_t* block) {
    // libgsm takes non-const sample pointers but only reads them.
    auto* in = const_cast<gsm_signal*>(reinterpret_cast<const gsm_signal*>(samples));
    // In WAV49 mode libgsm writes the pair as 32 bytes, then 33 bytes, so the second frame starts
    // at block + 32.
    gsm_encode(FEncoder, in, block);
    gsm_encode(FEncoder, in + 160, block + 32);
}

void TGsmCodec::DecodeBlock(const uint8_t* block, int16_t* samples) {
    auto* in = const_cast<gsm_byte*>(block);
    auto* out = reinterpret_cast<gsm_signal*>(samples);
    // A frame the codec rejects plays as silence rather than as whatever was left in the buffer.
    if (gsm_decode(FDecoder, in, out) < 0)
        std::fill(out, out + 160, 0);
    if (gsm_decode(FDecoder, in + 33, out + 160) < 0)
        std::fill(out + 160, out + 320, 0);
}
