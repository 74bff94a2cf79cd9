#pragma once
// Components: what a window or data module owns, in creation order, each with its name
// (objectName) and its published properties. The owner keeps its components alive through
// Qt parentage; the registry here records ownership and order, which survive re-parenting
// a widget into a panel or layout.
//
// Published properties, readable and writable by name on any component:
//   Name      objectName
//   Caption   button/label text, group box or menu title, action text, a window's title,
//             a page's tab text
//   Hint      tool tip
//   Items     a combo box's or list's items (QStringList)
//   ItemIndex a combo box's current index, a list's current row
//   Color     background colour (not on buttons)
//   DataSet   a data source's dataset, or a component's own DataSet
//   DataSource, DataField   data-aware controls
//   Tag       an integer on every component (a dynamic property unless the class declares one)
//   Enabled, Visible   widgets and actions
// A class publishes more, or overrides these, by declaring a Q_PROPERTY with that name.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <type_traits>
#include <utility>

namespace kv {

class ClientDataSet;
class DataSource;

// Records `component` as owned by `owner`, after the components it already owns. When the
// component has no Qt parent it gets `owner` (or, for a widget, the owner when it is one).
void registerComponent(QObject* owner, QObject* component);
void unregisterComponent(QObject* component);
QObject* componentOwner(const QObject* component);
// The live components of `owner` in creation order.
QList<QObject*> components(const QObject* owner);
// The first component whose name, trimmed, matches `name` without regard to case.
QObject* findComponent(const QObject* owner, const QString& name);
template <class T>
T* findComponent(const QObject* owner, const QString& name) {
    return qobject_cast<T*>(findComponent(owner, name));
}

// Creates a component of class T named `name`, owned by `owner`. A widget is placed in
// `parent` (the owner when it is a widget and no parent is given); other objects get the
// owner as their Qt parent. Extra arguments go to T's constructor after the parent.
template <class T, class... Args>
T* create(QObject* owner, const QString& name, QWidget* parent = nullptr, Args&&... args) {
    T* obj = nullptr;
    if constexpr (std::is_base_of_v<QWidget, T>) {
        if (!parent)
            parent = qobject_cast<QWidget*>(owner);
        obj = new T(parent, std::forward<Args>(args)...);
    } else {
        obj = new T(owner, std::forward<Args>(args)...);
    }
    obj->setObjectName(name);
    registerComponent(owner, obj);
    return obj;
}

// Published properties.
bool publishes(const QObject* component, const char* name);
QVariant property(const QObject* component, const char* name);              // invalid when not published
bool setProperty(QObject* component, const char* name, const QVariant& value); // false when not published
QString caption(const QObject* component);
bool setCaption(QObject* component, const QString& text);
int tag(const QObject* component);
void setTag(QObject* component, int tag);
// The dataset a component works on: its DataSet, else the dataset of its DataSource.
ClientDataSet* dataSetOf(const QObject* component);
// The control a label names as its focus control (its buddy).
QWidget* focusControl(const QObject* label);

} // namespace kv
