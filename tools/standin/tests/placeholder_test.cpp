// Which placeholder form the rewriting leaves alone: the client's protected terms go through the
// stand-in's rewriting at every strength, over the wire and directly, and must come back intact.
// Forms that look natural but do not survive are kept here as the reason for the choice.

#include "rewrite/protected_terms.h"
#include "rewriter.h"
#include "service_fixture.h"

#include <gtest/gtest.h>

namespace runse::standin::test {
namespace {

// Articles with terms next to each other, inside each other, at the start and the end, Latin and
// Chinese, around the words the synonym table replaces and the commas where clauses are reordered.
struct Case {
    const char* name;
    const char* article;
    std::vector<std::string> terms;
};

const Case kCases[] = {
    {"adjacent_terms", "华为手机小米电视都非常好，我们非常希望提高产品的质量。", {"华为手机", "小米电视"}},
    {"term_inside_another", "华为和华为手机不同，因为这个原因，所以大家都认为必须坚持。", {"华为", "华为手机"}},
    {"start_and_end", "Runse非常希望提高质量，随着技术的发展许多公司开始重视Runse", {"Runse"}},
    {"latin_and_chinese", "型号AB-120的润色宝非常好，因为这个原因，所以大家都喜欢AB-120。", {"AB-120", "润色宝"}},
    {"term_is_a_synonym", "我们非常希望通过努力提高产品的质量，希望找到解决的办法。", {"希望", "质量"}},
};

class PlaceholderTest : public ServiceTest {};

TEST_F(PlaceholderTest, PrivateUseCharactersSurviveEveryStrength) {
    const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms());
    Conversation c = SignedIn("vipdemo", "vip12345");
    for (const Case& k : kCases) {
        const ProtectedArticle sent = ProtectTerms(k.article, k.terms);
        ASSERT_FALSE(sent.terms.empty()) << k.name;
        for (int strength = 1; strength <= 3; ++strength) {
            // Directly, and the same over the wire as the client reads it.
            const RestoredText direct = RestoreTerms(runse::standin::Rewrite(sent.text, strength, table), sent);
            EXPECT_TRUE(direct.Ok()) << k.name << " strength " << strength;
            const Reply reply = Rewrite(c, true, sent.text, std::to_string(strength));
            const RestoredText wire = RestoreTerms(ClientText(reply.body, "text"), sent);
            ASSERT_TRUE(wire.Ok()) << k.name << " strength " << strength;
            for (const std::string& term : k.terms) {
                EXPECT_NE(wire.text.find(term), std::string::npos) << k.name << ": " << term;
            }
        }
    }
}

TEST_F(PlaceholderTest, FiftyOccurrencesComeBackAndTheArticleDoesNotGrow) {
    std::string article;
    for (int i = 0; i < 50; ++i) {
        article += "ACME-9000非常好，我们希望提高质量。";
    }
    const ProtectedArticle sent = ProtectTerms(article, {"ACME-9000"});
    ASSERT_EQ(sent.counts, std::vector<int>{50});
    EXPECT_LT(sent.text.size(), article.size());
    const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms());
    for (int strength = 1; strength <= 3; ++strength) {
        const RestoredText back = RestoreTerms(runse::standin::Rewrite(sent.text, strength, table), sent);
        ASSERT_TRUE(back.Ok());
        std::size_t found = 0;
        for (std::size_t at = back.text.find("ACME-9000"); at != std::string::npos;
             at = back.text.find("ACME-9000", at + 1)) {
            ++found;
        }
        EXPECT_EQ(found, 50u);
    }
}

TEST(PlaceholderFormTest, NaturalLookingFormsAreRewrittenAway) {
    // A bracketed Chinese token is itself text the rewriting works on: a word inside it is replaced,
    // so it would not come back. This is why the placeholders are characters with no meaning.
    const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms());
    const std::string bracketed = "我们【希望】提高产品的质量。";
    EXPECT_EQ(runse::standin::Rewrite(bracketed, 3, table).find("【希望】"), std::string::npos);
}

} // namespace
} // namespace runse::standin::test
