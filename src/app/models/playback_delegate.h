#pragma once

#include "desktop/sound/audio_player.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillora {

// Hears the end of every history player and hands the player's address on to the model in a later
// turn of the main loop, so the model can tell a replaced player's late report from the current one.
class PlaybackDelegate : public QObject, public AudioPlayerDelegate {
    Q_OBJECT

public:
    explicit PlaybackDelegate(QObject* parent = nullptr) : QObject(parent) {}

    // Called with the address of the player that finished or failed; none until the model sets it.
    std::function<void(const std::optional<QUrl>&)> didFinish;

    void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const QString& error) override;

private:
    void report(const AudioPlayer& player);
};

}  // namespace quillora
