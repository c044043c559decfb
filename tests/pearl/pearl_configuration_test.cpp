/*
 * Pins down the rules around the orb's configuration: when a state needs new frames, how outcomes
 * map to states, how the JSON text is read and written, which configurations are valid, and how
 * everything is packed into one block of floats. Most tests copy the built-in configuration,
 * change a field or two and look at the result. The packing tests read fixed slot numbers, so they
 * must change together with the layout that uniforms() writes.
 */
#include "pearl/pearl_configuration.h"

#include "pearl/audio_motion.h"
#include "pearl/pearl_render_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillora {
namespace {

TEST(PearlRenderStateTest, RawValuesOutsideZeroToSevenGiveNoState) {
    EXPECT_EQ(PearlRenderStates::fromRawValue(0), PearlRenderState::resting);
    EXPECT_EQ(PearlRenderStates::fromRawValue(7), PearlRenderState::cancelled);
    EXPECT_EQ(PearlRenderStates::fromRawValue(8), std::nullopt);
    EXPECT_EQ(PearlRenderStates::fromRawValue(-1), std::nullopt);
}

struct NeedsFramesCase {
    PearlRenderState state;
    PearlFrameInputs inputs;
    bool expected;
};

TEST(PearlRenderStateTest, NeedsFramesFollowsVisibilityMotionStateAndAge) {
    using S = PearlRenderState;
    // The pairs sit on either side of each limit. A sent orb stops at exactly 0.85 s, and a silent
    // listening orb without idle motion stops at exactly 1.0 s. After that, a level of 0.0002
    // keeps it going while 0.0001 does not, and either the active flag or some idle motion is
    // enough alone. Being hidden or reduced stops even a transcribing orb.
    const NeedsFramesCase cases[] = {
        {S::transcribing, {.age = 100, .visible = true}, true},
        {S::transcribing, {.age = 0, .visible = false}, false},
        {S::transcribing, {.age = 0, .visible = true, .reduced = true}, false},
        {S::sent, {.age = 0.849, .visible = true}, true},
        {S::sent, {.age = 0.85, .visible = true}, false},
        {S::failure, {.age = 0.5, .visible = true}, true},
        {S::cancelled, {.age = 0, .visible = true}, false},
        {S::listening, {.age = 0.99, .visible = true, .idleMotion = 0, .level = 0.0001f}, true},
        {S::listening, {.age = 1.0, .visible = true, .idleMotion = 0, .level = 0.0001f}, false},
        {S::listening, {.age = 5, .visible = true, .idleMotion = 0, .level = 0.0002f}, true},
        {S::listening, {.age = 5, .visible = true, .idleMotion = 0, .active = true}, true},
        {S::listening, {.age = 5, .visible = true, .idleMotion = 0.02}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PearlRenderStates::needsFrames(c.state, c.inputs), c.expected)
            << "state " << int(c.state) << " age " << c.inputs.age;
}

TEST(DictationOutcomeTest, OutcomesMapToStatesColoursAndSettle) {
    EXPECT_EQ(DictationOutcomes::pearlState(DictationOutcome::delivered), PearlRenderState::sent);
    EXPECT_EQ(DictationOutcomes::pearlState(DictationOutcome::needsCopy), PearlRenderState::readyToCopy);
    EXPECT_EQ(DictationOutcomes::pearlState(DictationOutcome::failed), PearlRenderState::failure);
    EXPECT_EQ(DictationOutcomes::pearlState(DictationOutcome::nothingHeard), PearlRenderState::resting);
    EXPECT_EQ(DictationOutcomes::color(DictationOutcome::nothingHeard), OutcomeColor::primary);
    EXPECT_EQ(DictationOutcomes::color(DictationOutcome::failed), OutcomeColor::failure);
    EXPECT_EQ(DictationOutcomes::settle(DictationOutcome::delivered), (PearlSettle{0.75, 1.0, 0.85}));
    EXPECT_EQ(DictationOutcomes::settle(DictationOutcome::failed), (PearlSettle{0.8, 0.25, 1.0}));
    EXPECT_EQ(DictationOutcomes::settle(DictationOutcome::nothingHeard), (PearlSettle{0.85, 0.7, 0.9}));
    // Without an outcome the settle values are all 1, which differs from nothingHeard even though
    // that one maps to the resting state.
    EXPECT_EQ(DictationOutcomes::settle(std::nullopt), (PearlSettle{1, 1, 1}));
}

TEST(PearlConfigurationTest, BuiltInTextDecodesToTheTableAndEncodesBackToTheSameBytes) {
    const auto text = PearlConfiguration::builtInText();
    EXPECT_EQ(text.size(), 1037);
    const auto& pearl = PearlConfiguration::pearl();
    // The fatal check has to come first, because the lines below dereference the optional. The
    // audio and speech parts are guarded the same way.
    ASSERT_TRUE(pearl.glass);
    EXPECT_EQ(pearl.glass->radius, 0.76f);
    EXPECT_EQ(pearl.glass->refraction, 0.17627154f);
    EXPECT_EQ(pearl.glass->depth, 0.507286f);
    EXPECT_EQ(pearl.glass->density, 8.0f);
    EXPECT_EQ(pearl.glass->softness, 0.20642374f);
    EXPECT_EQ(pearl.glass->massCount, 4);
    EXPECT_EQ(pearl.glass->view, GlassView::combined);
    EXPECT_EQ(pearl.glass->backdrop, 0);
    ASSERT_TRUE(pearl.audio);
    EXPECT_EQ(pearl.audio->loudness, 2.0f);
    EXPECT_EQ(pearl.audio->frequency, 1.0f);
    EXPECT_EQ(pearl.audio->impulses, 0.15f);
    EXPECT_EQ(pearl.audio->breath, 0.0f);
    EXPECT_EQ(pearl.audio->gain, 1.5839932f);
    EXPECT_EQ(pearl.audio->analysis, SpectralMode::responsive);
    ASSERT_TRUE(pearl.audio->speech);
    const auto& speech = *pearl.audio->speech;
    EXPECT_TRUE(speech.enabled);
    EXPECT_EQ(speech.attackDB, 5.077188f);
    EXPECT_EQ(speech.pitch, 0.99944496f);
    EXPECT_EQ(speech.timbre, 0.5551718f);
    EXPECT_FALSE(speech.vowels);
    EXPECT_EQ(speech.vowelStrength, 0.90656465f);
    EXPECT_EQ(speech.settling, 0.12940045f);
    EXPECT_EQ(speech.idleMotion, 0.02f);
    // An optional is true when it holds a value, even 0, so this shows that swell and punch are
    // absent from the built-in text, not merely zero.
    EXPECT_FALSE(speech.rise || speech.swell || speech.swirl || speech.punch || speech.calibration);
    ASSERT_EQ(pearl.splats.size(), 4u);
    EXPECT_EQ(pearl.splats[0], (Splat{{0.7896579f, 0.4289734f, 0.96794873f}, 0.35864958f, 3, 0}));
    EXPECT_EQ(pearl.splats[1], (Splat{{0.3f, 0.8f, 0.95f}, 0.32f, 1.9421932f, 1.9f}));
    EXPECT_EQ(pearl.splats[2], (Splat{{0.45f, 0.35f, 0.95f}, 0.24f, 1.7498416f, 3.8f}));
    EXPECT_EQ(pearl.splats[3], (Splat{{0.65f, 0.93f, 0.98f}, 0.3f, 2.6711879f, 5.7f}));
    // Both arrays list the fields in the same order and are compared by index, so a new field must
    // be added at the same place in each. The index printed on failure is the position in this
    // list.
    const float numbers[] = {pearl.radius,   pearl.variation, pearl.radiusSpeed, pearl.jitter,      pearl.jitterX,
                             pearl.jitterY,  pearl.warp,      pearl.warpScale,   pearl.warpX,       pearl.warpY,
                             pearl.alphaLow, pearl.alphaHigh, pearl.halo,        pearl.renderScale, pearl.blur};
    const float expected[] = {0.3f,  0.14f,  0.22f, 0.1f,  0.3f, 0.26f, 0.35f,    1.2f,
                              0.25f, -0.21f, 0.1f,  0.55f, 0.6f, 0.5f,  6.779182f};
    for (std::size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
    EXPECT_EQ(pearl.background, (RGB{0.945f, 0.952f, 0.96f}));
    EXPECT_TRUE(pearl.valid());

    // Equality is byte for byte, so key order, spacing and the way floats are printed are all part
    // of the contract. A change to any of them means changing the built-in text too.
    EXPECT_EQ(pearl.encoded(), text);
    EXPECT_EQ(PearlConfiguration::decode(pearl.encoded()), pearl);
}

TEST(PearlConfigurationTest, AbsentOptionalsAreNotWritten) {
    auto configuration = PearlConfiguration::pearl();
    // The validity test below refuses a configuration for lacking glass, yet one without it is
    // decoded here. Decoding checks the form of the text, and valid() is a separate question.
    configuration.glass.reset();
    configuration.audio->analysis.reset();
    configuration.audio->speech.reset();
    auto text = configuration.encoded();
    EXPECT_FALSE(text.contains("\"glass\""));
    EXPECT_FALSE(text.contains("\"analysis\""));
    EXPECT_FALSE(text.contains("\"speech\""));
    EXPECT_EQ(PearlConfiguration::decode(text), configuration);
    configuration.audio.reset();
    text = configuration.encoded();
    EXPECT_FALSE(text.contains("\"audio\""));
    EXPECT_EQ(PearlConfiguration::decode(text), configuration);
}

TEST(PearlConfigurationTest, MissingKeysWrongTypesAndUnknownViewsFailTheDecode) {
    const auto text = QString::fromUtf8(PearlConfiguration::builtInText());
    // Each edit breaks one thing: an enum value out of range, a fraction where an integer belongs,
    // a string for a number, an unknown name, or a required key missing at the top level or inside
    // audio, background or a splat. Where a key is removed its comma goes too, so the text stays
    // well-formed JSON and only the absent key can cause the failure.
    const std::pair<QString, QString> edits[] = {
        {"\"view\":2", "\"view\":3"},
        {"\"halo\":0.6,", ""},
        {"\"massCount\":4", "\"massCount\":4.5"},
        {"\"blur\":6.779182", "\"blur\":\"6\""},
        {"\"loudness\":2,", ""},
        {"\"analysis\":\"responsive\"", "\"analysis\":\"fast\""},
        {"\"b\":0.96,\"g\":0.952,", "\"g\":0.952,"},
        {"\"sigma\":0.32,", ""},
    };
    for (const auto& [from, to] : edits) {
        auto edited = text;
        edited.replace(from, to);
        // Guards the edit itself: if the built-in text changed and the pattern no longer matched,
        // the decode would be given an unedited text.
        ASSERT_NE(edited, text) << from.toStdString();
        EXPECT_EQ(PearlConfiguration::decode(edited.toUtf8()), std::nullopt) << from.toStdString();
    }
    auto extra = text;
    // Unknown keys are ignored, whatever their type, and leave the decoded values as they were.
    extra.replace("\"halo\":0.6,", "\"halo\":0.6,\"unknown\":[1],");
    EXPECT_EQ(PearlConfiguration::decode(extra.toUtf8()), PearlConfiguration::pearl());
}

TEST(PearlConfigurationTest, InvalidConfigurationsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Three and five splats are both refused, as is a blur just past either end of its range. NaN
    // needs its own case because every ordered comparison with it is false, so a check written as
    // "below 0 or above 60" would let it through.
    const std::function<void(PearlConfiguration&)> edits[] = {
        [](PearlConfiguration& c) { c.splats.pop_back(); },
        [](PearlConfiguration& c) { c.splats.push_back(c.splats.front()); },
        [](PearlConfiguration& c) { c.glass.reset(); },
        [](PearlConfiguration& c) { c.renderScale = 0.75f; },
        [](PearlConfiguration& c) { c.blur = -1; },
        [](PearlConfiguration& c) { c.blur = 61; },
        [nan](PearlConfiguration& c) { c.blur = nan; },
        [inf](PearlConfiguration& c) { c.audio->gain = inf; },
        [](PearlConfiguration& c) { c.audio->speech->settling = 1; },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        // Starts from a fresh copy each time, so an edit is judged alone and cannot pass because
        // of an earlier one.
        auto configuration = PearlConfiguration::pearl();
        edits[i](configuration);
        EXPECT_FALSE(configuration.valid()) << i;
    }
    // The accepted side of the limits: audio may be missing although glass may not, and a blur of
    // exactly 60 is allowed.
    auto noAudio = PearlConfiguration::pearl();
    noAudio.audio.reset();
    noAudio.renderScale = 0.25f;
    noAudio.blur = 60;
    EXPECT_TRUE(noAudio.valid());
}

TEST(PearlParameterBlockTest, DefaultConfigurationWithFreshMotionPacksSizeTimeAndZeros) {
    const auto block = PearlConfiguration::pearl().uniforms(0, 192, 96, AudioMotion{});
    // Fatal because the fixed indexes below would read past the end of a shorter block.
    ASSERT_EQ(block.size(), PearlConfiguration::uniformCount);
    EXPECT_EQ(block[0], 192);
    EXPECT_EQ(block[1], 96);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[4], 0.3f);
    EXPECT_EQ(block[18], 0.6f);
    EXPECT_EQ(block[22], 0.96f);
    // Splats start at slot 24 and take 8 slots each, so the last one's speed is at 24 + 24 + 4 =
    // 52 and the glass values follow from 56.
    EXPECT_EQ(block[24 + 8 * 3 + 4], 2.6711879f);  // speed of the last splat
    EXPECT_EQ(block[56], 0.76f);
    EXPECT_EQ(block[62], 4);
    EXPECT_EQ(block[63], 2);
    EXPECT_EQ(block[65], 0);
    EXPECT_EQ(block[66], 0);
    // The last 20 slots hold the audio motion, which is all zero when nothing has been heard.
    for (std::size_t slot = 68; slot < 88; ++slot) EXPECT_EQ(block[slot], 0) << slot;
}

TEST(PearlParameterBlockTest, WarpedTimeIsSummedInDoublePrecision) {
    AudioMotion motion;
    motion.timeOffset = -0.25;
    const auto block = PearlConfiguration::pearl().uniforms(1e6 + 0.5, 10, 10, motion);
    // Slot 2 carries the time plus the motion's offset and slot 3 the time as given. Near a
    // million, neighbouring floats are 0.0625 apart, so both quarters are represented exactly and
    // can be compared with plain equality.
    EXPECT_EQ(block[2], float(1e6 + 0.25));
    EXPECT_EQ(block[3], float(1e6 + 0.5));
}

TEST(PearlParameterBlockTest, AbsentAudioScalesWithTheInitialResponse) {
    auto configuration = PearlConfiguration::pearl();
    configuration.audio.reset();
    configuration.glass.reset();
    AudioMotion motion;
    motion.level = 0.5f;
    motion.bands = {0.1f, 0.2f, 0.4f};
    motion.impulse = 1;
    const auto block = configuration.uniforms(0, 1, 1, motion);
    // With no audio part the motion is not dropped but scaled by fixed factors: 1.2 for the level,
    // 0.8 for the bands and 0.7 for the impulse. A level of 0.5 becomes 0.6.
    EXPECT_FLOAT_EQ(block[76], 0.5f * 1.2f);
    EXPECT_FLOAT_EQ(block[72], 0.1f * 0.8f);
    EXPECT_FLOAT_EQ(block[73], 0.2f * 0.8f);
    EXPECT_FLOAT_EQ(block[74], 0.4f * 0.8f);
    EXPECT_FLOAT_EQ(block[75], 0.7f);
    // Absent glass leaves its slots in place as zeros, so the audio slots after them do not move.
    for (std::size_t slot = 56; slot < 68; ++slot) EXPECT_EQ(block[slot], 0) << slot;
    for (std::size_t slot = 78; slot < 88; ++slot) EXPECT_EQ(block[slot], 0) << slot;
}

TEST(PearlParameterBlockTest, SpeechPathClampsItsSlotsAndMarksTheBlockLive) {
    AudioMotion motion;
    motion.useSpeech = true;
    motion.speechMotion.stretch.position = 5;
    motion.speechMotion.kick.position = 3;
    motion.speechMotion.displacement.position = 1;
    motion.speechMotion.turbulence.position = -1;
    motion.speechMotion.energy.position = 2;
    motion.speechMotion.hit = 0.5f;
    const auto block = PearlConfiguration::pearl().uniforms(0, 1, 1, motion);
    // The pulse is 1.3 here, which gives 0.039, 0.78 and 0.325 in slots 77 to 79.
    const float pulse = 1.0f * 1 + 0.6f * 0.5f;
    EXPECT_FLOAT_EQ(block[77], 0.03f * pulse);
    EXPECT_FLOAT_EQ(block[78], 0.6f * pulse);
    EXPECT_FLOAT_EQ(block[79], 0.25f * pulse);
    // Slots 80 to 87 are the eight speech values. Stretch is limited to the same size in both
    // directions, as the -5 below shows, while kick and displacement are cut from 3 and 1 to 0.2
    // and 0.12.
    EXPECT_EQ(block[81], 0.22314355f);
    EXPECT_EQ(block[83], 0);
    EXPECT_EQ(block[84], 0.2f);
    EXPECT_EQ(block[85], 0.12f);
    // The last slot is 1 on the speech path and 0 on the plain path, which tells the two kinds of
    // block apart.
    EXPECT_EQ(block[87], 1);
    motion.speechMotion.stretch.position = -5;
    EXPECT_EQ(PearlConfiguration::pearl().uniforms(0, 1, 1, motion)[81], -0.22314355f);
}

TEST(PearlParameterBlockTest, PlainPathSendsBreathAndEndsInZeros) {
    auto configuration = PearlConfiguration::pearl();
    configuration.audio->breath = 2;
    AudioMotion motion;
    motion.level = 0.5f;
    // Set on purpose although useSpeech is false: the kick must not reach the block, so slots 80
    // to 87 stay zero.
    motion.speechMotion.kick.position = 0.1f;
    const auto block = configuration.uniforms(0, 1, 1, motion);
    // Level 0.5 and breath 2 give 0.02 in the slot that the speech path fills from its pulse.
    EXPECT_FLOAT_EQ(block[77], 0.5f * 2 * 0.02f);
    EXPECT_EQ(block[78], 0);
    EXPECT_EQ(block[79], 0);
    for (std::size_t slot = 80; slot < 88; ++slot) EXPECT_EQ(block[slot], 0) << slot;
}

TEST(PearlParameterBlockTest, AnotherSplatCountStillPacks) {
    auto configuration = PearlConfiguration::pearl();
    configuration.splats.resize(2);
    // The block shrinks with the list, 8 slots for each splat taken away: 88 - 16 = 72. The fixed
    // slot numbers used above therefore hold for four splats only.
    EXPECT_EQ(configuration.uniforms(0, 1, 1, AudioMotion{}).size(), 56u + 16u);
}

}  // namespace
}  // namespace quillora
