/*
 * Checks the device list sent to the page, compared as exact JSON so that key order and nulls
 * count too. A microphone's id is its position in the backend's list, the same index by which a
 * capture picks its source.
 */
#include "recorder/audio/audio_devices.h"

#include <gtest/gtest.h>

#include "recorder/support/fake_audio_backend.h"

namespace brivel::recorder {
namespace {

using testing::fake_input;
using testing::fake_output;
using testing::FakeAudioBackend;

TEST(AudioDevices, ListsMicrophonesByPositionAndTheOutputDevice) {
  FakeAudioBackend b;
  // The nameless device in the middle gets a name made from its position, 1, and the one after it
  // keeps id 2.
  b.inputs = {fake_input("Headset"), fake_input(std::nullopt), fake_input("USB 麦克风")};
  b.output = fake_output("Speakers");
  auto answer = list_audio_devices_command(b);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(),
            R"({"microphones":[{"id":"0","name":"Headset"},{"id":"1","name":"麦克风 1"},)"
            R"({"id":"2","name":"USB 麦克风"}],"outputDevice":"Speakers"})");
}

TEST(AudioDevices, NoLibraryListAndNoOutputGiveEmptyAndNull) {
  FakeAudioBackend b;
  // A failed listing is not passed on as an error; the answer just has no microphones.
  b.list_error = "Connection refused";
  auto answer = list_audio_devices_command(b);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"({"microphones":[],"outputDevice":null})");
}

TEST(AudioDevices, UnreadableNamesAreNumberedFromZeroAndOutputNameMayBeNull) {
  FakeAudioBackend b;
  b.inputs = {fake_input(std::nullopt)};
  b.output = fake_output(std::nullopt);
  EXPECT_EQ(to_json(list_audio_devices(b)).dump(),
            R"({"microphones":[{"id":"0","name":"麦克风 0"}],"outputDevice":null})");
}

}  // namespace
}  // namespace brivel::recorder
