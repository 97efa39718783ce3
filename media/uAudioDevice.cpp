/*
 * Keeps the program-wide device factory and the chosen device indexes in atomics. It also turns
 * multimedia error codes into the messages the streams raise.
 */
#include "media/uAudioDevice.h"

#include <atomic>

namespace {
// The pointer is not owned and stays null until Install. A stream that finds it null fails with
// BadDeviceId.
std::atomic<TAudioDevices*> gDevices{nullptr};

const char* ErrorText(int code) {
    // Each text starts with a space because it is appended directly to the operation's name.
    switch (code) {
    case 2:
        return " The specified resource does not exist.";
    case 4:
        return " The specified resource is already in use.";
    case 5:
        return " The specified handle is invalid.";
    case 6:
        return " A suitable driver is not available to provide valid format selections.";
    case 7:
        return " The system is unable to allocate resources.";
    case 10:
        return " At least one flag is invalid.";
    case 11:
        return " At least one parameter is invalid.";
    case 32:
        return " Unsupported audio format.";
    case 35:
        return " The specified device does not support asynchronous operation.";
    case 512:
        return " The requested operation cannot be performed.";
    case 513:
        return " The conversion stream is already in use.";
    case 514:
        return " Cannot perform this action on a header that has not been prepared.";
    default:
        return nullptr;
    }
}
} // namespace

std::string AudioErrorMessage(const std::string& operation, int code) {
    if (const char* text = ErrorText(code))
        return operation + text;
    // AudioErrorMessage("WaveOutOpen", 32) gives "WaveOutOpen Unsupported audio format.". Code 99
    // has no text, falls through to here and gives "WaveOutOpen raised an unknown error (code
    // #99)".
    return operation + " raised an unknown error (code #" + std::to_string(code) + ")";
}

TAudioDevices* TAudioDevices::Instance() {
    return gDevices.load();
}

void TAudioDevices::Install(TAudioDevices* devices) {
    gDevices.store(devices);
}

namespace {
std::atomic<int> gChosenInput{0};
std::atomic<int> gChosenOutput{0};
} // namespace

int TAudioDevices::ChosenInput() {
    return gChosenInput;
}

int TAudioDevices::ChosenOutput() {
    return gChosenOutput;
}

// The two stores are separate, so a reader between them can see the new input with the old output.
void TAudioDevices::SetChosen(int input, int output) {
    gChosenInput = input;
    gChosenOutput = output;
}
