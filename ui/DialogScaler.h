#pragma once
// Lays a dialog and its controls out again from the dialog's layout at a fixed number of
// dots per inch (the windows pass 96), whatever font size the desktop uses, so the skinned
// windows keep their designed pixel sizes. The dialog owns the one font its controls share.

#include <QFont>
#include <QPointer>
#include <QWidget>

#include "ui/DialogTemplate.h"

class DialogScaler {
public:
    DialogScaler() = default;
    ~DialogScaler() { Restore(); }
    DialogScaler(const DialogScaler&) = delete;
    DialogScaler& operator=(const DialogScaler&) = delete;

    void Reset();
    // Re-lays the dialog out from its built-in layout; a scaler already attached is restored
    // first. False when there is no layout of that id.
    bool Attach(QWidget* dialog, int dialogId, double dotsPerInch);
    bool Attach(QWidget* dialog, const DialogTemplate& tmpl, double dotsPerInch);
    // Gives the dialog its previous font back (the controls keep theirs) and detaches.
    void Restore();

    // Base units of the dialog font: average character width and the font's height.
    static void GetBaseUnits(const QFont& font, int& baseX, int& baseY);
    // The template's font at this resolution, as the dialog gets it.
    static QFont GetTemplateFont(const DialogTemplate& tmpl, double dotsPerInch, int extraPixels = 0);

    bool IsAttached() const { return m_pDialog != nullptr; }
    int DialogId() const { return m_nDialogId; }
    // Controls placed by the last attach (they stop at the first one missing).
    int PlacedCount() const { return m_nPlaced; }
    const QFont& DialogFont() const { return m_DialogFont; }
    const QFont& ControlFont() const { return m_ControlFont; }

private:
    int m_nDialogId = 0;
    QPointer<QWidget> m_pDialog;
    QFont m_PreviousFont;
    QFont m_DialogFont;
    QFont m_ControlFont;
    int m_nPlaced = 0;
};
