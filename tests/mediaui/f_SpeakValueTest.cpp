/*
 * Tests the speaker-control window against a TVoiceCall on fake audio devices. Sliders are
 * inverted: the top is full volume. The microphone slider also writes
 * TCommonSettings::RecordVolume and fires OnSettingsChanged. The mute buttons swap visibility and
 * toggle the call's mute states, and both the end button and closing the window fire OnEndCall.
 * Each call has its audio started before StartCall attaches the window.
 */
#include "mediaui/f_SpeakValue.h"
#include "media/uVoiceCall.h"
#include "settings/uCommonSettings.h"

#include "../media/FakeAudioDevices.h"

#include <QPixmap>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// Filled with 0x22 in whole GSM blocks, the only sizes the call accepts from its partner.
std::string Blocks(size_t n) {
    return std::string(n * kGsmBlockSize, '\x22');
}
} // namespace

TEST(SpeakValue, SlidersSetVolumesAndTheMicrophoneVolumeIsStored) {
    TCommonSettings common;
    common.RecordVolume = 40000;
    TFakeAudioDevices devices;
    TVoiceCall call(&devices);
    call.SetLocalPort(0, "127.0.0.1");
    ASSERT_EQ(call.StartAudio(), "");
    TfrmSpeakValue w(common);
    w.StartCall(&call);
    EXPECT_EQ(w.windowTitle(), "Speaker control");
    // The slider shows 65535 minus the volume, so 40000 appears as 25535.
    EXPECT_EQ(w.tb_Mic->value(), 65535 - 40000);
    EXPECT_EQ(w.tb_Speaker->value(), 0) << "the output starts at full volume";
    EXPECT_EQ(call.In().Volume(), 40000);
    int saved = 0;
    w.OnSettingsChanged = [&] { ++saved; };
    w.tb_Mic->setValue(w.tb_Mic->minimum()); // the top
    EXPECT_EQ(common.RecordVolume, 65535);
    w.tb_Mic->setValue(w.tb_Mic->maximum()); // the bottom
    EXPECT_EQ(common.RecordVolume, 0);
    EXPECT_EQ(call.In().Volume(), 0);
    // Each of the two microphone slider moves fires OnSettingsChanged once.
    EXPECT_EQ(saved, 2);
    w.tb_Speaker->setValue(65535 - 1000);
    // A slider value of 65535−1000 gives volume 1000, packed for both channels into the low and
    // high 16 bits: 1000 + 1000·65536 = 65537000.
    EXPECT_EQ(devices.State.Volume, 1000u | (1000u << 16));
    // COLVANE_SCREENSHOTS=folder keeps a picture of the window (scripts/screenshots.sh).
    if (const char* dir = std::getenv("COLVANE_SCREENSHOTS")) {
        // Mid-range values, so the picture shows both sliders away from their ends.
        w.tb_Mic->setValue(65535 - 32767);
        w.tb_Speaker->setValue(65535 - 52000);
        w.show();
        w.grab().save(QString::fromUtf8(dir) + "/voice-window.png");
    }
}

TEST(SpeakValue, MuteButtonsSwapAndMuteTheCall) {
    TCommonSettings common;
    TFakeAudioDevices devices;
    TVoiceCall call(&devices);
    call.SetPartner("192.0.2.1", 9, {"192.0.2.1"});
    call.SetLocalPort(0, "127.0.0.1");
    ASSERT_EQ(call.StartAudio(), "");
    TfrmSpeakValue w(common);
    w.StartCall(&call);
    // Shown first, because isVisible is false for every child of a hidden window.
    w.show();
    w.sb_MuteOn->click();
    EXPECT_FALSE(w.sb_MuteOn->isVisible());
    EXPECT_TRUE(w.sb_MuteOff->isVisible());
    EXPECT_TRUE(call.SpeakerMuted());
    // A muted speaker drops what arrives: nothing reaches the cushion.
    call.HandleDatagram("192.0.2.1", Blocks(1));
    // A muted speaker drops the block before anything is held, so the cushion stays at zero.
    EXPECT_EQ(call.Out().Held(), 0u);
    w.sb_MuteOff->click();
    EXPECT_FALSE(call.SpeakerMuted());
    w.sb_MicOff->click();
    EXPECT_TRUE(call.MicMuted());
    EXPECT_TRUE(w.sb_MicOn->isVisible());
    w.sb_MicOn->click();
    EXPECT_FALSE(call.MicMuted());
}

TEST(SpeakValue, ClosingOrTheEndButtonEndsTheCall) {
    TCommonSettings common;
    int ends = 0;
    bool destroyed = false;
    {
        TfrmSpeakValue w(common);
        w.OnEndCall = [&] { ++ends; };
        w.OnDestroyed = [&] { destroyed = true; };
        w.show();
        w.sb_EndCall->click();
        EXPECT_EQ(ends, 1);
        w.show();
        // Closing a shown window fires OnEndCall a second time, independently of the button.
        w.close();
        EXPECT_EQ(ends, 2);
    }
    // Leaving the scope destroys the window, which must fire OnDestroyed.
    EXPECT_TRUE(destroyed);
}
