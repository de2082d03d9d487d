#include "tools/probemark/probe.h"

namespace probemark {

void Probe(const std::function<void(const QString&)>& store,
           const std::function<bool(bool)>& start) {
    // Each stage is stored before the engine is tried, so a probe that hangs or dies inside
    // the engine leaves the value of the try it was in.
    store(QStringLiteral("F"));
    QString verdict;
    if (!start(false)) {
        store(QStringLiteral("True"));
        verdict = start(true) ? QString() : QStringLiteral("True");
    }
    store(verdict);
}

}  // namespace probemark
