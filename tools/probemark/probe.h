#pragma once
// Probemark's one procedure: tries the disc-writing engine twice and leaves the verdict in
// the settings store's Settings section as CheckCDRDIS ("True": leave the writers alone).
#include <QString>
#include <functional>

namespace probemark {

// `store` saves one value of CheckCDRDIS; `start` initialises the engine with its flag.
void Probe(const std::function<void(const QString&)>& store,
           const std::function<bool(bool)>& start);

}  // namespace probemark
