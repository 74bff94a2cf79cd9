/*
 * Checks the functions that treat Qt objects as named components of a form: creating and finding
 * them by owner, and reading and writing their properties by name. Ownership is kept apart from
 * the Qt parent, so a widget can move into a panel and still be listed by its form. Captions,
 * hints, items and data bindings all go through the same property calls, which map one name to the
 * matching member of each widget kind and report failure where there is none.
 */
#include "UiFixtures.h"

#include "platform/ui/Components.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/SpeedButton.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace kv;

TEST(Components, OwnedInCreationOrderAlsoAfterReparentingIntoPanelsAndLayouts) {
    QWidget form;
    auto* panel = create<QWidget>(&form, QStringLiteral("PnlDatos"));
    auto* label = create<QLabel>(&form, QStringLiteral("Label1"));
    // The third argument sets the parent widget only; the owner is still the form, as the list
    // below shows.
    auto* edit = create<QLineEdit>(&form, QStringLiteral("EdtNombre"), panel);
    auto* src = create<DataSource>(&form, QStringLiteral("DtsDatos"));
    auto* layout = new QHBoxLayout(panel);
    layout->addWidget(label); // re-parents the label into the panel
    layout->addWidget(edit);

    // This is creation order. The children list of Qt could not give it, since the label and the
    // edit are by now children of the panel.
    const QList<QObject*> expected{panel, label, edit, src};
    EXPECT_EQ(components(&form), expected);
    EXPECT_EQ(label->parentWidget(), panel);
    EXPECT_EQ(componentOwner(label), &form);
    // The search ignores letter case and the blanks around the name.
    EXPECT_EQ(findComponent(&form, QStringLiteral("  edtnombre ")), edit);
    EXPECT_EQ(findComponent<QLabel>(&form, QStringLiteral("LABEL1")), label);
    EXPECT_EQ(findComponent(&form, QStringLiteral("Otro")), nullptr);
    EXPECT_EQ(src->parent(), &form);

    delete label;
    // A deleted component leaves the list by itself, so no dangling pointer is handed out.
    EXPECT_EQ(components(&form), (QList<QObject*>{panel, edit, src}));
}

TEST(Components, CaptionAndHintMapToEachKindOfComponent) {
    QWidget form;
    form.setWindowTitle(QStringLiteral("Ventana"));
    auto* button = create<QPushButton>(&form, QStringLiteral("BitBtn1"));
    auto* label = create<QLabel>(&form, QStringLiteral("Label1"));
    auto* group = create<QGroupBox>(&form, QStringLiteral("GrpBox"));
    auto* speed = create<SpeedButton>(&form, QStringLiteral("SpdBttn1"));
    auto* pages = create<PageControl>(&form, QStringLiteral("PageControl1"));
    TabSheet* page = pages->addPage(QStringLiteral("TbSht1"), QStringLiteral("Datos"), &form);
    auto* edit = create<QLineEdit>(&form, QStringLiteral("Edit1"));

    // The form has no object name, so its new caption is just the prefix with its trailing blank,
    // as checked after the loop.
    for (QObject* c : std::initializer_list<QObject*>{&form, button, label, group, speed, page}) {
        ASSERT_TRUE(publishes(c, "Caption")) << c->objectName().toStdString();
        ASSERT_TRUE(setCaption(c, QStringLiteral("Nuevo ") + c->objectName()));
        EXPECT_EQ(caption(c), QStringLiteral("Nuevo ") + c->objectName());
        ASSERT_TRUE(setProperty(c, "Hint", QStringLiteral("Ayuda|Larga")));
        // The hint is stored whole, with both the short and the long part; nothing is split off
        // when it is set.
        EXPECT_EQ(property(c, "Hint").toString(), QStringLiteral("Ayuda|Larga"));
    }
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Nuevo "));
    EXPECT_EQ(button->text(), QStringLiteral("Nuevo BitBtn1"));
    EXPECT_EQ(group->title(), QStringLiteral("Nuevo GrpBox"));
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Nuevo TbSht1"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Ayuda|Larga"));
    // An edit has no caption: translation leaves it alone.
    EXPECT_FALSE(publishes(edit, "Caption"));
    // The refusal shows in the return value, not in an exception, so a caller can go through mixed
    // components without sorting them first.
    EXPECT_FALSE(setCaption(edit, QStringLiteral("x")));
    EXPECT_FALSE(property(edit, "Caption").isValid());
    EXPECT_FALSE(publishes(button, "Color"));
    EXPECT_TRUE(publishes(edit, "Color"));
}

TEST(Components, ItemsAreRewrittenInPlaceKeepingTheSelectedIndex) {
    QWidget form;
    auto* combo = create<QComboBox>(&form, QStringLiteral("CmbTipo"));
    combo->addItems({QStringLiteral("Uno"), QStringLiteral("Dos"), QStringLiteral("Tres"),
                     QStringLiteral("Cuatro"), QStringLiteral("Cinco")});
    combo->setCurrentIndex(3);
    int changes = 0;
    // Connected after the index is set, so that only changes made by writing the items are
    // counted.
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&] { ++changes; });

    QStringList items = property(combo, "Items").toStringList();
    ASSERT_EQ(items.size(), 5);
    items[0] = QStringLiteral("One");
    items[2] = QStringLiteral("Three");
    // Clearing and refilling the combo box would drop the index to -1 and emit a change. With the
    // same number of items, the texts are replaced one by one and index 3 stays selected without a
    // signal.
    ASSERT_TRUE(setProperty(combo, "Items", items));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("One"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Three"));
    EXPECT_EQ(property(combo, "ItemIndex").toInt(), 3);
    EXPECT_EQ(changes, 0);
}

TEST(Components, TagColorEnabledVisibleAndTheDataProperties) {
    // Declared before the form so that it is destroyed after it: the data source owned by the form
    // points at this dataset.
    kvtest::People people;
    QWidget form;
    auto* src = create<DataSource>(&form, QStringLiteral("DtsPeople"));
    auto* edit = create<DBEdit>(&form, QStringLiteral("DBENOM"));
    auto* label = create<QLabel>(&form, QStringLiteral("LblNom"));
    label->setBuddy(edit);

    EXPECT_EQ(tag(edit), 0);
    setTag(edit, 7);
    EXPECT_EQ(property(edit, "Tag").toInt(), 7);

    // The dataset travels as a plain QObject pointer, while the data source below is passed under
    // its own type; setProperty accepts each.
    ASSERT_TRUE(setProperty(src, "DataSet", QVariant::fromValue<QObject*>(&people.ds)));
    EXPECT_EQ(src->dataSet(), &people.ds);
    ASSERT_TRUE(setProperty(edit, "DataSource", QVariant::fromValue(src)));
    ASSERT_TRUE(setProperty(edit, "DataField", QStringLiteral("NOM")));
    // The binding takes effect at once: with source and field set, the edit already shows the
    // current record.
    EXPECT_EQ(edit->text(), QStringLiteral("Ana"));
    EXPECT_EQ(dataSetOf(edit), &people.ds);
    EXPECT_EQ(dataSetOf(src), &people.ds);
    // The label has no dataset of its own even though its buddy has one; the way from a label to
    // the data is focusControl, used next.
    EXPECT_EQ(dataSetOf(label), nullptr);
    EXPECT_EQ(property(focusControl(label), "DataField").toString(), QStringLiteral("NOM"));

    ASSERT_TRUE(setProperty(edit, "Color", QColor(Qt::yellow)));
    EXPECT_EQ(property(edit, "Color").value<QColor>(), QColor(Qt::yellow));
    setProperty(edit, "Enabled", false);
    setProperty(edit, "Visible", false);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(property(edit, "Visible").toBool());
}
