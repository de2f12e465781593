// What a rewrite changed: the character diff of a 2000-character article and its rewritten form,
// and the marks it puts in the before and after boxes of a real main window (offscreen).

#include "rewrite/changes.h"
#include "rewrite/main_window.h"
#include "shell/controls.h"
#include "shell/look.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

QString Article() {
    const QString sentence = QStringLiteral("今天天气很好，我们一起去公园散步，呼吸新鲜的空气。");
    QString article;
    for (int n = 0; article.size() < 2000; ++n) {
        article += sentence;
        if (n % 5 == 4) {
            article += QStringLiteral("\r\n");
        }
    }
    return article.left(2000);
}

// A rewrite as the strongest mode gives one: every third character of the words replaced, the
// punctuation and the line breaks kept.
QString Rewritten(const QString& article) {
    QString out = article;
    for (int i = 0; i < out.size(); i += 3) {
        if (out[i].unicode() >= 0x4E00 && out[i].unicode() <= 0x9FFF) {
            out[i] = QChar(0x4E00 + (i % 500));
        }
    }
    return out;
}

// The worst case for the diff: one long paragraph without sentence ends, a third of it changed.
const std::string& RunOn() {
    static const std::string text = [] {
        QString s = Article();
        s.remove(QChar(0x3002)).remove(QStringLiteral("\r\n"));
        return s.toStdString();
    }();
    return text;
}

const std::string& Before() {
    static const std::string text = Article().toStdString();
    return text;
}

const std::string& After() {
    static const std::string text = Rewritten(Article()).toStdString();
    return text;
}

void BM_CompareTexts(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::CompareTexts(Before(), After()));
    }
    const runse::TextChanges changes = runse::CompareTexts(Before(), After());
    state.counters["rate %"] = changes.rewriteRate;
    state.counters["added runs"] = static_cast<double>(changes.added.size());
}
BENCHMARK(BM_CompareTexts)->Unit(benchmark::kMillisecond);

void BM_CompareTextsWithoutSentences(benchmark::State& state) {
    const std::string after = Rewritten(QString::fromStdString(RunOn())).toStdString();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::CompareTexts(RunOn(), after));
    }
    state.counters["rate %"] = runse::CompareTexts(RunOn(), after).rewriteRate;
}
BENCHMARK(BM_CompareTextsWithoutSentences)->Unit(benchmark::kMillisecond);

// The diff and the marks in both boxes, as a finished run shows them.
void BM_CompareAndHighlight(benchmark::State& state) {
    static runse::MainWindow* window = runse::LoadWindow<runse::MainWindow>();
    auto* before = window->findChild<runse::RichEdit*>(QStringLiteral("超级编辑框2"));
    auto* after = window->findChild<runse::RichEdit*>(QStringLiteral("超级编辑框3"));
    before->setText(QString::fromStdString(Before()));
    after->setText(QString::fromStdString(After()));
    auto runs = [](const std::vector<runse::TextRun>& list) {
        QVariantList out;
        for (const runse::TextRun& r : list) {
            out.append(QPoint(r.start, r.length));
        }
        return out;
    };
    for (auto _ : state) {
        const runse::TextChanges changes = runse::CompareTexts(Before(), After());
        before->setHighlights(runs(changes.removed));
        after->setHighlights(runs(changes.added));
    }
}
BENCHMARK(BM_CompareAndHighlight)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    runse::ApplyLook(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
