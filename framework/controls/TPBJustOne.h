#pragma once
// The single-instance guard: creating it counts the running instances of this program
// (same application title and class, through the per-user instance registry). With three
// or more, the last other one is brought to the front, restored, and this process ends.

#include "framework/controls/InstanceRegistry.h"

#include <QObject>
#include <functional>

class TPBJustOne : public QObject {
    Q_OBJECT
public:
    explicit TPBJustOne(QObject* AOwner = nullptr);

    // Matching instances counted by the last guard run (this one included).
    static int LastCount();

    // The process-wide registry (created on first use in the default folder); tests may
    // put another in its place (not owned) and get the previous one back.
    static kv::InstanceRegistry& Registry();
    static kv::InstanceRegistry* SetRegistry(kv::InstanceRegistry* registry);

    // How the process ends when the guard triggers; by default at once, exit code 0.
    static std::function<void()>& Terminate();

    // Titles and class names are compared on their first 511 characters.
    static constexpr int MaxNameLength = 511;

private:
    static void Guard();
};
