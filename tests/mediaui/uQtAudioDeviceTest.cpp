// The Qt Multimedia audio devices against a private PulseAudio daemon with a null sink (its
// monitor, remapped as a source of its own, is the microphone), so that the test needs no sound
// card. Skipped without pulseaudio.
#include "mediaui/uQtAudioDevice.h"
#include "media/soundin.h"
#include "media/soundout.h"
#include "platform/UiThread.h"
#include "support/TempFolder.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class TPulseNullSink {
public:
    TPulseNullSink() {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            return;
        const std::string socket = FDir + "/native";
        FPid = fork();
        if (FPid == 0) {
            setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", FDir.c_str(), 1);
            setenv("HOME", FDir.c_str(), 1);
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                   "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=stderr", "-L", native.c_str(),
                   "-L", "module-null-sink sink_name=colvane_null", "-L",
                   "module-remap-source master=colvane_null.monitor source_name=colvane_mic",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            usleep(50000);
        if (std::filesystem::exists(socket)) {
            setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
            // The socket comes first; the devices once every module has loaded.
            for (int i = 0; i < 100 && !FReady; ++i)
                FReady = std::system("pactl set-default-source colvane_mic >/dev/null 2>&1") == 0 ||
                         (usleep(50000), false);
        }
    }
    ~TPulseNullSink() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Ready() const { return FReady; }

private:
    pid_t FPid = -1;
    TTempFolder FFolder{"pulse"};
    const std::string FDir = FFolder.Dir();
    bool FReady = false;
};

bool Pump(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (TUiThread* ui = TUiThread::Instance())
            ui->ProcessPending();
    }
    return done();
}
} // namespace

TEST(QtAudioDevice, PlaysAndRecordsTheVoiceFormatOnANullSink) {
    TPulseNullSink pulse;
    if (!pulse.Ready())
        GTEST_SKIP() << "no PulseAudio daemon could be started";
    // Qt learns the daemon's devices after it has connected.
    ASSERT_TRUE(Pump([] { return !QMediaDevices::defaultAudioInput().isNull(); }, 10000));
    TQtAudioDevices devices;
    TACMOut out(&devices);
    TACMIn in(&devices);
    in.SetBufferSize(CaptureBufferSize(VoiceFormat()));
    size_t played = 0, captured = 0;
    out.OnBufferPlayed = [&](TACMOut&, const TWaveHeader&) { ++played; };
    in.OnBufferFull = [&](TACMIn&, const uint8_t*, size_t n) {
        EXPECT_EQ(n, 65u);
        ++captured;
    };
    out.Open(VoiceFormat());
    in.Open(VoiceFormat(), 0);
    const std::string block(65, '\x22');
    for (int i = 0; i < 10; ++i)
        out.Play(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    // The cushion reached the sink and the sink consumed it; the microphone delivers whole blocks.
    EXPECT_TRUE(Pump([&] { return played >= 5 && captured >= 25; }, 15000))
        << "played " << played << ", captured " << captured;
    EXPECT_EQ(out.Written(), 10u);
    in.Close();
    out.Close();
}
