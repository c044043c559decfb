#include "app/intents/single_instance.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(LaunchUrls, LinksStayAsWrittenAndPathsBecomeFileUrlsFromTheLaunchFolder) {
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList urls;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"a link", {"quillora://dictate?language=de&context=Email"}, {"quillora://dictate?language=de&context=Email"}},
        {"a relative path", {"take.wav"}, {"file:///home/ada/work/take.wav"}},
        {"a path upwards", {"../talks/a b.mp3"}, {"file:///home/ada/talks/a%20b.mp3"}},
        {"an absolute path", {"/srv/audio/x.flac"}, {"file:///srv/audio/x.flac"}},
        {"a file url", {"file:///srv/audio/x.flac"}, {"file:///srv/audio/x.flac"}},
        {"a name with a colon late", {"notes 10:30.wav"}, {"file:///home/ada/work/notes%2010:30.wav"}},
        {"a one-letter scheme is a path", {"c:take.wav"}, {"file:///home/ada/work/c:take.wav"}},
        {"a name with a hash", {"#1.wav"}, {"file:///home/ada/work/%231.wav"}},
        {"an empty argument is dropped", {"", "quillora://stop"}, {"quillora://stop"}},
        {"order is kept",
         {"b.wav", "quillora://stop", "a.wav"},
         {"file:///home/ada/work/b.wav", "quillora://stop", "file:///home/ada/work/a.wav"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleInstance::launchUrls(c.arguments, QStringLiteral("/home/ada/work")), c.urls) << c.name;
}

// A file name or folder that is not UTF-8 reaches the URL byte for byte, and comes back out of it.
TEST(LaunchUrls, NamesThatAreNotUtf8KeepTheirBytes) {
    const QStringList urls = SingleInstance::launchUrls(
        QList<QByteArray>{"caf\xe9.wav", "/srv/\xff dir/x.mp3", "caf\xc3\xa9.wav"}, QByteArray("/home/\xe9/work"));
    EXPECT_EQ(urls, (QStringList{"file:///home/%E9/work/caf%E9.wav", "file:///srv/%FF%20dir/x.mp3",
                                 "file:///home/%E9/work/caf%C3%A9.wav"}));
    const QUrl url(urls.front());
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()),
              QByteArray("/home/\xe9/work/caf\xe9.wav"));
}

}  // namespace
}  // namespace quillora
