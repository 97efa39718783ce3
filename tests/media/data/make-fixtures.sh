#!/bin/sh
# Rebuilds the WAV fixtures of the codec tests with SoX (14.4.2 made the committed ones):
# speech.wav is 0.48 s of 16-bit PCM at 8000 Hz (a sweep over a tone, twelve 320-sample blocks),
# speech-gsm.wav the same samples written by SoX as GSM 6.10 in a WAV file (format tag 49).
set -e
cd "$(dirname "$0")"
sox -D -n -r 8000 -c 1 -b 16 -e signed-integer speech.wav synth 0.48 sine 200-3400 sine 440 \
    remix - gain -6
sox -D speech.wav -e gsm-full-rate speech-gsm.wav
