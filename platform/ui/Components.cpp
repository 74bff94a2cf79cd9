/*
 * Keeps a process-wide table of which object owns which components, and reads and writes component
 * properties by name. Registration fills two maps, owner to ordered list and component to owner,
 * and destroyed signals take entries out again, so the two have to change together. Property
 * access tries a property declared by the class first and then falls back to name tests and casts
 * to the widget classes. publishes, property and setProperty each carry that chain, so a new
 * fallback name has to be added to all three. Captions, tags and the dataset lookup are built on
 * top of them.
 */
#include "platform/ui/Components.h"

#include "platform/data/DataSource.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPointer>

namespace kv {

namespace {

// The keys are plain addresses used for lookup, so an entry must go when its object dies, or a
// later object at the same address would inherit it. The values are guarded pointers: a destroyed
// component leaves a null in its owner's list, which components() skips.
struct Registry {
    QHash<const QObject*, QList<QPointer<QObject>>> owned;
    QHash<const QObject*, QPointer<QObject>> ownerOf;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Sees properties declared with Q_PROPERTY, inherited ones included, but not dynamic ones. Names
// are case-sensitive: "Enabled" does not match QWidget's own "enabled", so it reaches the fallback
// code.
int metaIndex(const QObject* obj, const char* name) { return obj->metaObject()->indexOfProperty(name); }

bool is(const char* a, const char* b) { return qstrcmp(a, b) == 0; }

} // namespace

void registerComponent(QObject* owner, QObject* component) {
    if (!owner || !component)
        return;
    // Leaving the old owner first keeps a component in one list at a time. Registering it again
    // with the same owner moves it to the end of the order.
    unregisterComponent(component);
    Registry& r = registry();
    // An owner's entry stays even when its list becomes empty, so this connects once per owner.
    // The lambda uses the pointer as a key and does not dereference it.
    if (!r.owned.contains(owner))
        QObject::connect(owner, &QObject::destroyed, [owner] { registry().owned.remove(owner); });
    r.owned[owner].append(component);
    r.ownerOf.insert(component, owner);
    QObject::connect(component, &QObject::destroyed, [component] { registry().ownerOf.remove(component); });
    if (!component->parent()) {
        // An existing Qt parent is left alone. A widget needs QWidget's own setParent, and with an
        // owner that is no widget it stays without a parent, so the owner will not delete it.
        if (component->isWidgetType()) {
            if (auto* w = qobject_cast<QWidget*>(owner))
                static_cast<QWidget*>(component)->setParent(w);
        } else {
            component->setParent(owner);
        }
    }
}

void unregisterComponent(QObject* component) {
    Registry& r = registry();
    auto it = r.ownerOf.find(component);
    if (it == r.ownerOf.end())
        return;
    // The pointer is null once the owner is destroyed; its list has gone with it, and only the
    // reverse entry is left to erase.
    if (QObject* owner = it.value())
        r.owned[owner].removeAll(component);
    r.ownerOf.erase(it);
}

QObject* componentOwner(const QObject* component) { return registry().ownerOf.value(component); }

// Builds a separate list, so a caller may register or unregister components while walking it. The
// pointers in it are plain ones and do not notice a later deletion.
QList<QObject*> components(const QObject* owner) {
    QList<QObject*> out;
    for (const QPointer<QObject>& p : registry().owned.value(owner))
        if (p)
            out.append(p.data());
    return out;
}

// Both names are trimmed, so "Edit1 " is found by "edit1". With duplicates the earliest registered
// wins, and an empty name finds the first component without a name.
QObject* findComponent(const QObject* owner, const QString& name) {
    const QString wanted = name.trimmed();
    for (QObject* c : components(owner))
        if (c->objectName().trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

bool publishes(const QObject* c, const char* name) {
    if (!c)
        return false;
    // Declared properties count before the fallbacks, which is how a class overrides one of these
    // names. Name and Tag exist on every non-null component.
    if (metaIndex(c, name) >= 0 || is(name, "Name") || is(name, "Tag"))
        return true;
    if (is(name, "Caption"))
        return qobject_cast<const QAbstractButton*>(c) || qobject_cast<const QLabel*>(c) ||
               qobject_cast<const QGroupBox*>(c) || qobject_cast<const QAction*>(c) ||
               qobject_cast<const QMenu*>(c) || (c->isWidgetType() && static_cast<const QWidget*>(c)->isWindow());
    if (is(name, "Hint") || is(name, "Enabled") || is(name, "Visible"))
        return c->isWidgetType() || qobject_cast<const QAction*>(c);
    if (is(name, "Items") || is(name, "ItemIndex"))
        return qobject_cast<const QComboBox*>(c) || qobject_cast<const QListWidget*>(c);
    if (is(name, "Color"))
        return c->isWidgetType() && !qobject_cast<const QAbstractButton*>(c);
    if (is(name, "DataSet"))
        return qobject_cast<const DataSource*>(c);
    return false;
}

QVariant property(const QObject* c, const char* name) {
    if (!c)
        return {};
    if (int i = metaIndex(c, name); i >= 0)
        return c->metaObject()->property(i).read(c);
    if (is(name, "Name"))
        return c->objectName();
    // Tag is a dynamic property here, absent until first set, and reads as 0 until then.
    if (is(name, "Tag"))
        return c->property("Tag").isValid() ? c->property("Tag").toInt() : 0;
    if (is(name, "Caption")) {
        if (auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text();
        if (auto* l = qobject_cast<const QLabel*>(c)) return l->text();
        if (auto* g = qobject_cast<const QGroupBox*>(c)) return g->title();
        if (auto* a = qobject_cast<const QAction*>(c)) return a->text();
        if (auto* m = qobject_cast<const QMenu*>(c)) return m->title();
        if (c->isWidgetType() && static_cast<const QWidget*>(c)->isWindow())
            return static_cast<const QWidget*>(c)->windowTitle();
        return {};
    }
    if (is(name, "Hint")) {
        if (c->isWidgetType()) return static_cast<const QWidget*>(c)->toolTip();
        if (auto* a = qobject_cast<const QAction*>(c)) return a->toolTip();
        return {};
    }
    if (is(name, "Enabled")) {
        if (c->isWidgetType()) return static_cast<const QWidget*>(c)->isEnabled();
        if (auto* a = qobject_cast<const QAction*>(c)) return a->isEnabled();
        return {};
    }
    if (is(name, "Visible")) {
        // Tests the widget's own hidden flag, not isVisible(): a control that was not hidden
        // itself still reads as visible while its window is off screen.
        if (c->isWidgetType()) return !static_cast<const QWidget*>(c)->isHidden();
        if (auto* a = qobject_cast<const QAction*>(c)) return a->isVisible();
        return {};
    }
    if (is(name, "Items")) {
        QStringList items;
        if (auto* cb = qobject_cast<const QComboBox*>(c)) {
            for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
            return items;
        }
        if (auto* lw = qobject_cast<const QListWidget*>(c)) {
            for (int i = 0; i < lw->count(); ++i) items << lw->item(i)->text();
            return items;
        }
        return {};
    }
    if (is(name, "ItemIndex")) {
        if (auto* cb = qobject_cast<const QComboBox*>(c)) return cb->currentIndex();
        if (auto* lw = qobject_cast<const QListWidget*>(c)) return lw->currentRow();
        return {};
    }
    if (is(name, "Color")) {
        if (publishes(c, "Color")) {
            auto* w = static_cast<const QWidget*>(c);
            return w->palette().color(w->backgroundRole());
        }
        return {};
    }
    if (is(name, "DataSet")) {
        // Wrapped as QObject* so that setProperty and dataSetOf can take it out of the variant and
        // cast it back.
        if (auto* ds = qobject_cast<const DataSource*>(c))
            return QVariant::fromValue<QObject*>(ds->dataSet());
        return {};
    }
    return {};
}

bool setProperty(QObject* c, const char* name, const QVariant& v) {
    if (!c)
        return false;
    // The result is that of the write, so it is false for a property without a setter or a value
    // that cannot be converted.
    if (int i = metaIndex(c, name); i >= 0)
        return c->metaObject()->property(i).write(c, v);
    if (is(name, "Name")) { c->setObjectName(v.toString()); return true; }
    // QObject::setProperty returns false for a dynamic property, so success is reported
    // explicitly.
    if (is(name, "Tag")) { c->setProperty("Tag", v.toInt()); return true; }
    if (is(name, "Caption")) {
        const QString t = v.toString();
        if (auto* b = qobject_cast<QAbstractButton*>(c)) { b->setText(t); return true; }
        if (auto* l = qobject_cast<QLabel*>(c)) { l->setText(t); return true; }
        if (auto* g = qobject_cast<QGroupBox*>(c)) { g->setTitle(t); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setText(t); return true; }
        if (auto* m = qobject_cast<QMenu*>(c)) { m->setTitle(t); return true; }
        if (c->isWidgetType() && static_cast<QWidget*>(c)->isWindow()) {
            static_cast<QWidget*>(c)->setWindowTitle(t);
            return true;
        }
        return false;
    }
    if (is(name, "Hint")) {
        if (c->isWidgetType()) { static_cast<QWidget*>(c)->setToolTip(v.toString()); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setToolTip(v.toString()); return true; }
        return false;
    }
    if (is(name, "Enabled")) {
        if (c->isWidgetType()) { static_cast<QWidget*>(c)->setEnabled(v.toBool()); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setEnabled(v.toBool()); return true; }
        return false;
    }
    if (is(name, "Visible")) {
        if (c->isWidgetType()) { static_cast<QWidget*>(c)->setVisible(v.toBool()); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setVisible(v.toBool()); return true; }
        return false;
    }
    if (is(name, "Items")) {
        const QStringList items = v.toStringList();
        if (auto* cb = qobject_cast<QComboBox*>(c)) {
            // Rewrites in place so the selected index stays where it was.
            const QSignalBlocker block(cb);
            const int index = cb->currentIndex();
            // With five items, index 3 and two new texts, common is 2: items 0 and 1 are renamed
            // and the last three removed. Signals are blocked, so slots on the combo box do not
            // see the steps in between.
            const int common = int(std::min<qsizetype>(cb->count(), items.size()));
            for (int i = 0; i < common; ++i) cb->setItemText(i, items[i]);
            while (cb->count() > items.size()) cb->removeItem(cb->count() - 1);
            for (qsizetype i = common; i < items.size(); ++i) cb->addItem(items[i]);
            // Removing items, or adding the first one to an empty combo box, can move the
            // selection by itself, so the saved index is put back. In the example above 3 is not
            // below 2, which gives -1, no selection.
            cb->setCurrentIndex(index < cb->count() ? index : -1);
            return true;
        }
        if (auto* lw = qobject_cast<QListWidget*>(c)) {
            const int row = lw->currentRow();
            // The list is emptied and filled with new items, so pointers to the old ones become
            // invalid. Its signals are not blocked, unlike the combo box's.
            lw->clear();
            lw->addItems(items);
            lw->setCurrentRow(row < lw->count() ? row : -1);
            return true;
        }
        return false;
    }
    if (is(name, "ItemIndex")) {
        if (auto* cb = qobject_cast<QComboBox*>(c)) { cb->setCurrentIndex(v.toInt()); return true; }
        if (auto* lw = qobject_cast<QListWidget*>(c)) { lw->setCurrentRow(v.toInt()); return true; }
        return false;
    }
    if (is(name, "Color")) {
        if (!publishes(c, "Color"))
            return false;
        auto* w = static_cast<QWidget*>(c);
        QPalette p = w->palette();
        const QColor color = v.value<QColor>();
        p.setColor(w->backgroundRole(), color);
        // Text inputs and lists paint their background with Base, other widgets with their
        // background role, so both get the colour. A plain child widget paints none unless
        // auto-fill is on.
        p.setColor(QPalette::Base, color);
        w->setPalette(p);
        w->setAutoFillBackground(true);
        return true;
    }
    if (is(name, "DataSet")) {
        if (auto* ds = qobject_cast<DataSource*>(c)) {
            // A value that holds no ClientDataSet casts to null, which is passed on, and the call
            // still returns true.
            ds->setDataSet(qobject_cast<ClientDataSet*>(v.value<QObject*>()));
            return true;
        }
        return false;
    }
    return false;
}

QString caption(const QObject* c) { return property(c, "Caption").toString(); }
bool setCaption(QObject* c, const QString& text) { return setProperty(c, "Caption", text); }
int tag(const QObject* c) { return property(c, "Tag").toInt(); }
void setTag(QObject* c, int t) { setProperty(c, "Tag", t); }

ClientDataSet* dataSetOf(const QObject* c) {
    if (!c)
        return nullptr;
    // A published DataSet settles the answer even when it is null; DataSource is not tried after
    // it.
    if (publishes(c, "DataSet"))
        return qobject_cast<ClientDataSet*>(property(c, "DataSet").value<QObject*>());
    if (publishes(c, "DataSource"))
        if (auto* src = qobject_cast<DataSource*>(property(c, "DataSource").value<QObject*>()))
            return src->dataSet();
    return nullptr;
}

QWidget* focusControl(const QObject* label) {
    if (auto* l = qobject_cast<const QLabel*>(label))
        return l->buddy();
    return nullptr;
}

} // namespace kv
