#include "app/models/playback_delegate.h"

namespace quillora {

void PlaybackDelegate::audioPlayerDidFinishPlaying(AudioPlayer& player, bool) { report(player); }

void PlaybackDelegate::audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const QString&) { report(player); }

void PlaybackDelegate::report(const AudioPlayer& player) {
    const QUrl address = player.url();
    const std::optional<QUrl> url = address.isEmpty() ? std::nullopt : std::optional<QUrl>(address);
    // Queued on this object: nothing runs once the delegate is gone.
    QMetaObject::invokeMethod(
        this,
        [this, url] {
            if (didFinish) didFinish(url);
        },
        Qt::QueuedConnection);
}

}  // namespace quillora
