// The live character count while typing: one text change of a 2000-character article, handled
// (count and label), on a real main window under the offscreen platform.

#include "rewrite/main_window.h"
#include "shell/controls.h"
#include "shell/look.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTextCursor>

#include <benchmark/benchmark.h>

namespace {

QString Article() {
    const QString sentence = QStringLiteral("今天天气很好，我们一起去公园散步。");
    QString article;
    while (article.size() < 2000) {
        article += sentence;
    }
    return article.left(2000);
}

runse::MainWindow* Window() {
    static runse::MainWindow* window = [] {
        auto* w = runse::LoadWindow<runse::MainWindow>();
        w->findChild<runse::RichEdit*>(QStringLiteral("超级编辑框1"))->setText(Article());
        return w;
    }();
    return window;
}

// The handler alone: read the box, count, write the label.
void BM_LiveCharCountHandler(benchmark::State& state) {
    runse::MainWindow* window = Window();
    for (auto _ : state) {
        window->LiveCharCount();
    }
}
BENCHMARK(BM_LiveCharCountHandler)->Unit(benchmark::kMicrosecond);

// One typed character and its removal: two text changes, each with the box's own work and the
// handler, as a keystroke in the middle of the article causes them.
void BM_TypeAndEraseOneCharacter(benchmark::State& state) {
    auto* edit = Window()->findChild<runse::RichEdit*>(QStringLiteral("超级编辑框1"));
    QTextCursor cursor(edit->document());
    cursor.setPosition(1000);
    for (auto _ : state) {
        cursor.insertText(QStringLiteral("字"));
        cursor.deletePreviousChar();
    }
    state.counters["text changes"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TypeAndEraseOneCharacter)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The main window keeps a draft and a history; not in the user's own folder.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    runse::ApplyLook(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
