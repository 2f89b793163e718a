/*
 * Looks up the objects and widgets that form tests reach by their object name and Qt meta type,
 * and stops the test program when the match is not exactly one. findPart searches every descendant
 * of any object. findFieldControl builds the name "<field>.<role>" and keeps only widgets whose
 * top-level window is the given one. The header's typed templates cast the single result, and the
 * helpers at the end fix the role for each kind of window.
 */
#include "support/FieldControls.h"

#include "bound/BoundEdit.h"
#include "bound/BoundText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>

QObject *findPart(const QObject *parent, const QMetaObject &type, const char *name)
{
    // Every match is collected rather than the first one returned, so that a duplicate name fails
    // just as a missing one does.
    QList<QObject *> found;
    for (QObject *object : parent->findChildren<QObject *>(QString::fromUtf8(name)))
        if (object->metaObject()->inherits(&type))
            found.append(object);
    // Both zero and two or more matches abort here, so front() below never runs on an empty list.
    if (found.size() != 1) {
        std::fprintf(stderr, "%lld parts %s named \"%s\" below %s \"%s\", not one\n",
            static_cast<long long>(found.size()), type.className(), name,
            parent->metaObject()->className(), qPrintable(parent->objectName()));
        std::abort();
    }
    return found.front();
}

QWidget *findFieldControl(
    const QWidget *window, const QMetaObject &type, const char *field, const char *role)
{
    const QString name = QString::fromUtf8(field) + u'.' + QString::fromUtf8(role);
    QList<QWidget *> found;
    for (QWidget *widget : window->findChildren<QWidget *>(name))
        if (widget->window() == window && widget->metaObject()->inherits(&type))
            found.append(widget);
    if (found.size() != 1) {
        std::fprintf(stderr, "%lld controls %s named \"%s\" in the window \"%s\", not one\n",
            static_cast<long long>(found.size()), type.className(), qPrintable(name),
            qPrintable(window->windowTitle()));
        std::abort();
    }
    return found.front();
}

// Each helper only passes its fixed role, such as "label" or "check", so the full name is, for
// example, "Name.label".
QLabel *fieldLabel(const QWidget *window, const char *field)
{
    return fieldControl<QLabel>(window, field, "label");
}

bound::BoundText *fieldText(const QWidget *mainWindow, const char *field)
{
    return fieldControl<bound::BoundText>(mainWindow, field, "text");
}

bound::BoundEdit *fieldEdit(const QWidget *recordDialog, const char *field)
{
    return fieldControl<bound::BoundEdit>(recordDialog, field, "edit");
}

QLineEdit *sizeEdit(const QWidget *fieldSizeDialog, const char *field)
{
    return fieldControl<QLineEdit>(fieldSizeDialog, field, "size");
}

QCheckBox *fieldBox(const QWidget *exportDialog, const char *field)
{
    return fieldControl<QCheckBox>(exportDialog, field, "check");
}
