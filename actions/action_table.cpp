/*
 * Builds the constant table of every action the plug-in offers and finds rows in it by id. Two
 * constexpr helpers fill each ActionRow. A Control row takes no parameter (flag 0) and carries
 * only a mute-flag pointer. A Setting row takes a parameter (flag 1) and carries the
 * GeneratorStateRecord field it writes, how its parameter is evaluated and the variable it
 * publishes. FindAction is the look-up that RunAction dispatches through.
 */
#include "actions/action_table.h"

namespace {

using G = GeneratorStateRecord;

// Start and Stop rows pass nullptr as the mute flag; RunAction follows the mute-flag pointer only
// for the Mute and Unmute kinds.
constexpr ActionRow Control(ActionId id, const char16_t* name, const char16_t* description, ActionKind kind,
                            std::atomic<std::int32_t> G::*muteFlag) {
  return {id, name, description, 0, kind, muteFlag, nullptr, Evaluation::None, nullptr};
}

// The kind is fixed to Setting and the mute flag to nullptr, so a setting row can never be
// dispatched as a mute.
constexpr ActionRow Setting(ActionId id, const char16_t* name, const char16_t* description,
                            std::atomic<double> G::*field, Evaluation evaluation, const char16_t* variable) {
  return {id, name, description, 1, ActionKind::Setting, nullptr, field, evaluation, variable};
}

// Short aliases that keep each table row readable.
constexpr Evaluation Hz = Evaluation::Frequency;
// Volume evaluation limits the number to 0..100 and stores it as a gain, so 50 is stored as 0.5.
constexpr Evaluation Percent = Evaluation::Volume;

}  // namespace

// Registered in this order. Ids come in blocks of ten per generator.
constexpr ActionRow ActionTable[ActionCount] = {
    Control(1000, u"Kalvix_Start", u"Start orvane-precision tone generator.", ActionKind::Start, nullptr),
    Control(1001, u"Kalvix_Stop", u"Stop orvane-precision tone generator.", ActionKind::Stop, nullptr),
    Control(1002, u"MuteGen1", u"Mute Generator 1.", ActionKind::Mute, &G::Gen1Muted),
    Control(1003, u"UnMuteGen1", u"Unmute Generator 1.", ActionKind::Unmute, &G::Gen1Muted),
    Control(1004, u"MuteGen2", u"Mute Generator 2.", ActionKind::Mute, &G::Gen2Muted),
    Control(1005, u"UnMuteGen2", u"Unmute Generator 2.", ActionKind::Unmute, &G::Gen2Muted),
    Setting(1010, u"SetKalvix1FreqLeft", u"Set Generator 1 left channel frequency Hz.", &G::Gen1FreqLeft, Hz,
            u"Kalvix1FreqLeft"),
    Setting(1011, u"SetKalvix1FreqRight", u"Set Generator 1 right channel frequency Hz.", &G::Gen1FreqRight, Hz,
            u"Kalvix1FreqRight"),
    Setting(1012, u"SetKalvix1VolumeLeft", u"Set Generator 1 left channel volume 0-100.", &G::Gen1VolumeLeft, Percent,
            u"Kalvix1VolumeLeft"),
    Setting(1013, u"SetKalvix1VolumeRight", u"Set Generator 1 right channel volume 0-100.", &G::Gen1VolumeRight,
            Percent, u"Kalvix1VolumeRight"),
    Setting(1014, u"SetKalvix1MasterVolume", u"Set Generator 1 master volume 0-100.", &G::Gen1MasterVolume, Percent,
            u"Kalvix1MasterVolume"),
    Setting(1020, u"SetKalvix2FreqLeft", u"Set Generator 2 left channel frequency Hz.", &G::Gen2FreqLeft, Hz,
            u"Kalvix2FreqLeft"),
    Setting(1021, u"SetKalvix2FreqRight", u"Set Generator 2 right channel frequency Hz.", &G::Gen2FreqRight, Hz,
            u"Kalvix2FreqRight"),
    Setting(1022, u"SetKalvix2VolumeLeft", u"Set Generator 2 left channel volume 0-100.", &G::Gen2VolumeLeft, Percent,
            u"Kalvix2VolumeLeft"),
    Setting(1023, u"SetKalvix2VolumeRight", u"Set Generator 2 right channel volume 0-100.", &G::Gen2VolumeRight,
            Percent, u"Kalvix2VolumeRight"),
    Setting(1024, u"SetKalvix2MasterVolume", u"Set Generator 2 master volume 0-100.", &G::Gen2MasterVolume, Percent,
            u"Kalvix2MasterVolume"),
};

// A row too few would be zero-filled silently.
static_assert(ActionTable[ActionCount - 1].id != 0, "the table has a row for every action");

// A linear scan over the 16 rows, because the ids are not dense (1000-1005, 1010-1014, 1020-1024).
// The first match wins. An id such as 1006 finds nothing, and RunAction then answers 0.
const ActionRow* FindAction(ActionId id) {
  for (const ActionRow& row : ActionTable) {
    if (row.id == id) return &row;
  }
  return nullptr;
}
