/*
 * Stands in for the sound hardware in tests: CreateInput and CreateOutput hand out devices that
 * share one TState, so a test sets result codes there before opening and reads back counts and
 * buffers afterwards. Starting the input and opening the output store pointers to the devices' own
 * callbacks in that state. Feed, Fail and FinishOldest then call through those pointers, which is
 * how the test plays the sound card's part. A device must therefore be started or opened before
 * those calls have any effect.
 */
#pragma once
// Audio devices a test drives by hand: the input delivers what Feed gets, the output records
// every write and reports a buffer played when Finish is called.
#include "media/uAudioDevice.h"

#include <algorithm>
#include <deque>
#include <utility>

class TFakeAudioDevices : public TAudioDevices {
public:
    // One buffer handed to Write, kept with the id the caller gave it.
    struct TWrite {
        uint64_t Id;
        std::vector<int16_t> Samples;
    };
    struct TState {
        // Codes the fake returns from Open, Start and Write; zero means success, and any other
        // value is passed back unchanged so a test can make one step fail.
        int InputOpenResult = 0, InputStartResult = 0, OutputOpenResult = 0, WriteResult = 0;
        // Counted on every call, whether it succeeds or not, so a test can check that each open
        // was matched by a close.
        int InputOpens = 0, InputCloses = 0, OutputOpens = 0, OutputCloses = 0;
        bool InputRunning = false;
        // Point at callbacks owned by the live devices; null until a successful Start or Open, and
        // Capture and Done are reset to null by the matching Close.
        std::function<void(const int16_t*, size_t)>* Capture = nullptr;
        std::function<void(uint64_t)>* Done = nullptr;
        std::function<void(int)>* InputFailure = nullptr;
        std::function<void(int)>* OutputFailure = nullptr;
        std::deque<TWrite> Waiting; // written, not yet started
        std::vector<TWrite> Writes; // every write in order
        // Ids removed from Waiting by Discard, in the order they were discarded.
        std::vector<uint64_t> Discarded;
        // Left channel in the low 16 bits and right in the high 16 bits, as SetVolume packs them;
        // starts with both halves at their maximum.
        uint32_t Volume = 0xFFFFFFFFu;
    };

    class TInput : public TAudioInputDevice {
    public:
        explicit TInput(TState& s) : S(s) {}
        int Open(uint32_t, uint16_t) override {
            ++S.InputOpens;
            return S.InputOpenResult;
        }
        int Start() override {
            if (S.InputStartResult == 0) {
                S.InputRunning = true;
                // Set only when Start succeeds, so after a failing start Feed and Fail(true, ...)
                // have nothing to call.
                S.Capture = &OnSamples;
                S.InputFailure = &OnError;
            }
            return S.InputStartResult;
        }
        void Close() override {
            ++S.InputCloses;
            S.InputRunning = false;
            S.Capture = nullptr;
        }
        TState& S;
    };

    class TOutput : public TAudioOutputDevice {
    public:
        explicit TOutput(TState& s) : S(s) {}
        int Open(uint32_t, uint16_t) override {
            ++S.OutputOpens;
            if (S.OutputOpenResult == 0) {
                // Registered only on a successful open; after a failed open FinishOldest still
                // pops buffers but reports nothing.
                S.Done = &OnDone;
                S.OutputFailure = &OnError;
            }
            return S.OutputOpenResult;
        }
        int Write(uint64_t id, std::vector<int16_t> samples) override {
            // A nonzero WriteResult rejects the write before it is recorded anywhere.
            if (S.WriteResult)
                return S.WriteResult;
            // Writes gets a copy for the history, so the samples can then be moved into Waiting.
            S.Writes.push_back({id, samples});
            S.Waiting.push_back({id, std::move(samples)});
            return 0;
        }
        bool Discard(uint64_t id) override {
            // Only buffers still waiting can be discarded; one already finished by FinishOldest
            // yields false.
            const auto it = std::find_if(S.Waiting.begin(), S.Waiting.end(),
                                         [id](const TWrite& w) { return w.Id == id; });
            if (it == S.Waiting.end())
                return false;
            S.Waiting.erase(it);
            S.Discarded.push_back(id);
            return true;
        }
        void Close() override {
            ++S.OutputCloses;
            S.Done = nullptr;
            // Waiting buffers are dropped without a Done call, so nothing is reported played after
            // the close.
            S.Waiting.clear();
        }
        void SetVolume(uint16_t l, uint16_t r) override { S.Volume = l | (static_cast<uint32_t>(r) << 16); }
        uint32_t Volume() const override { return S.Volume; }
        TState& S;
    };

    std::unique_ptr<TAudioInputDevice> CreateInput(int index) override {
        // Only index 0 exists; every other index yields no device.
        return index == 0 ? std::make_unique<TInput>(State) : nullptr;
    }
    std::unique_ptr<TAudioOutputDevice> CreateOutput(int index) override {
        return index == 0 ? std::make_unique<TOutput>(State) : nullptr;
    }

    // Captures samples as the sound card would.
    void Feed(const std::vector<int16_t>& samples) {
        if (State.Capture && *State.Capture)
            (*State.Capture)(samples.data(), samples.size());
    }
    // The running input or output device stops by itself with the code (the sound server went).
    void Fail(bool input, int code) {
        std::function<void(int)>* failure = input ? State.InputFailure : State.OutputFailure;
        if (failure && *failure)
            (*failure)(code);
    }
    // The device finishes its oldest waiting buffer.
    bool FinishOldest() {
        if (State.Waiting.empty())
            return false;
        const uint64_t id = State.Waiting.front().Id;
        State.Waiting.pop_front();
        if (State.Done && *State.Done)
            (*State.Done)(id);
        return true;
    }

    TState State;
};
