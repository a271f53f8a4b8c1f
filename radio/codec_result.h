#ifndef RADIO_CODEC_RESULT_H
#define RADIO_CODEC_RESULT_H
// Failure results shared by the two radio signalling codecs (the VORN packet and the ED-137 R2S
// extension); success is 0 or a byte count, so every failure is negative.

enum RadioCodecResult : int {
    kRadioCodecNullArgument = -7,  // a record, buffer or data pointer was null
    kRadioCodecUnknownType = -8,   // a type (or item form) the codec does not know
    kRadioCodecTooShort = -9,      // the buffer or the received bytes are too short
};

#endif
