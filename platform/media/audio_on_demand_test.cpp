// A program on the sound controls starts without Qt Multimedia and the sound server's client,
// and keeps without them while it only decodes; a control asked for the sound devices loads them
// then.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/media/audio_module.h"
#include "platform/media/playback.h"
#include "platform/media/recorder.h"

namespace {

bool multimediaLoaded() {
    void* handle = ::dlopen(MLW_MULTIMEDIA_SONAME, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(AudioOnDemand, TheControlsLoadNoSoundLibraryUntilASoundDeviceIsAskedFor) {
    ASSERT_FALSE(multimediaLoaded()) << "Qt Multimedia was loaded before main";
    ::setenv("MELLOWIN_AUDIO", "null", 1);
    platform::media::SoundRecorder recorder;
    // As on a machine without a sound device: the null input, with nothing loaded for it.
    EXPECT_EQ(recorder.GetInputDeviceCount(), 1);
    EXPECT_TRUE(platform::media::audioIsNull());
    EXPECT_FALSE(multimediaLoaded()) << "the null device loaded the sound library";

    // The devices asked of the sound server: the library comes in, and its table answers.
    ::unsetenv("MELLOWIN_AUDIO");
    const int inputs = recorder.GetInputDeviceCount();
    EXPECT_GE(inputs, 1);
    EXPECT_TRUE(multimediaLoaded());
    const platform::media::AudioModule* audio = platform::media::audioModule();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->inputs().isEmpty() ? 1 : audio->inputs().size(), inputs);
    // An input that is not there opens nothing.
    EXPECT_EQ(audio->openInput(-1, 44100, 2), nullptr);
}

}  // namespace
