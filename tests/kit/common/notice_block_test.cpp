#include "kit/common/notice_block.h"

#include "kit/common/links.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using B = NoticeBlock;

struct NoticeCase {
    const char* name;
    const char* document;
    QList<NoticeBlock> blocks;
};

class NoticeDocuments : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeDocuments, ParseIntoTheirBlocks) {
    const auto& c = GetParam();
    EXPECT_EQ(NoticeBlock::parse(QString::fromUtf8(c.document)), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, NoticeDocuments,
    ::testing::Values(
        NoticeCase{"titleHeadingHeaderSeparatorAndOneRow",
                   "# Notices\n\n## Libraries\n| Name | Version | License | Source |\n|---|---|---|---|\n"
                   "| Qt | 6.4.2 | LGPL-3.0 | https://qt.io |\n",
                   {B::heading("Libraries"), B::package("Qt", "6.4.2", "LGPL-3.0", "https://qt.io")}},
        NoticeCase{"headingMarksNeedTheirSpace",
                   "## \n##Word\n#### Deep\n  ## Indented\n#Word\n# Title",
                   {B::heading(""), B::paragraph("##Word"), B::paragraph("#### Deep"), B::paragraph("  ## Indented"),
                    B::paragraph("#Word")}},
        NoticeCase{"subheading", "### Models", {B::subheading("Models")}},
        NoticeCase{"fenceKeepsEverythingUntilTheBareMarker",
                   "```text\nline\n\n## not a heading\n``` \n```\n```\n```",
                   {B::block("line\n\n## not a heading\n``` "), B::block("")}},
        NoticeCase{"unclosedFenceLosesItsLines", "before\n```\nlost\n## lost too", {B::paragraph("before")}},
        NoticeCase{"alignmentRowIsAPackage", "|:---|:---|---:|:---:|", {B::package(":---", ":---", "---:", ":---:")}},
        NoticeCase{"adjacentBarsDropACell", "| a || c | d |", {}},
        NoticeCase{"blankCellStaysACell", "| a |   | c | d |", {B::package("a", "", "c", "d")}},
        NoticeCase{"threeOrFiveCellsAreIgnored", "| a | b | c |\n| a | b | c | d | e |", {}},
        NoticeCase{"tabsAndWideSpacesAreTrimmed", "|\ta\u3000| b | c | d |", {B::package("a", "b", "c", "d")}},
        NoticeCase{"commentSkipsOnlyItsFirstLine", "<!-- one\ntwo\n-->", {B::paragraph("two"), B::paragraph("-->")}},
        NoticeCase{"consecutiveLinesStayApart", "one\ntwo", {B::paragraph("one"), B::paragraph("two")}},
        NoticeCase{"emptyDocument", "", {}}, NoticeCase{"onlyIgnoredLines", "# Title\n\n<!-- note\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoticePackageLinks, LinkOnlyAnAbsoluteWebAddress) {
    const struct {
        const char* source;
        const char* link;
    } cases[] = {
        {"https://www.sqlite.org/ (public domain dedication)", "https://www.sqlite.org/"},
        {"http://example.org/x", "http://example.org/x"},
        {"MIT", nullptr},
        {"", nullptr},
        {"Debian package", nullptr},
        {"ftp://example.org/file", nullptr},
        {"mailto:someone@example.org", nullptr},
        {"https://", nullptr},
        {"/usr/share/doc/libqt6core6/copyright", nullptr},
    };
    for (const auto& c : cases) {
        const auto link = B::package("name", "1", "MIT", QString::fromUtf8(c.source)).link();
        if (c.link) {
            ASSERT_TRUE(link) << c.source;
            EXPECT_EQ(link->toString(), QString::fromUtf8(c.link));
        } else {
            EXPECT_FALSE(link) << c.source;
        }
    }
    EXPECT_FALSE(B::paragraph("https://example.org").link());
}

TEST(Links, AreTheMakersAbsoluteAddresses) {
    for (const QUrl* url : {&Links::website(), &Links::privacy(), &Links::releases()}) {
        EXPECT_TRUE(url->isValid());
        EXPECT_EQ(url->scheme(), "https");
        EXPECT_EQ(url->host(), "travun.app");
    }
    EXPECT_EQ(Links::support().toString(), "mailto:support@travun.app");
}

}  // namespace
}  // namespace quillora
