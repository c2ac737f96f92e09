/*
 * Attach sets the template's font on the dialog and measures base units from it. It converts
 * dialog units to pixels, first for the dialog and then for each child matched by control id, and
 * gives those children a font one pixel taller. Restore puts the saved font back; Attach calls it
 * first, so a scaler holds one dialog at a time.
 */
#include "ui/DialogScaler.h"

#include <QFontMetrics>

#include "ui/CtrlId.h"
#include "ui/SkinBitmap.h"

// Forgets the dialog without giving its font back; the last dialog and control fonts stay
// readable.
void DialogScaler::Reset() {
    m_nDialogId = 0;
    m_pDialog = nullptr;
    m_PreviousFont = QFont();
    m_nPlaced = 0;
}

QFont DialogScaler::GetTemplateFont(const DialogTemplate& t, double dpi, int extraPixels) {
    const int points = t.pointSize < 0 ? -t.pointSize : t.pointSize;
    // For 8 points at 96 dpi: 8 × 96 / 72 ≈ 10.67, which rounds to an 11-pixel dialog font and a
    // 12-pixel control font.
    const double height = points * dpi / 72.0;
    QFont font(ResolveFontFace(t.face));
    // A negative height names the character height: Qt's pixel size.
    font.setPixelSize(static_cast<int>(height + 0.5) + extraPixels);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(t.weight == 0 ? 400 : t.weight, 1, 1000)));
    font.setItalic(t.italic);
    return font;
}

void DialogScaler::GetBaseUnits(const QFont& font, int& baseX, int& baseY) {
    const QFontMetrics fm(font);
    const int extent =
        fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // The extent of 52 letters divided by 26 is twice the average width; adding 1 and halving
    // rounds it. For example, 312 gives 12 and then 6.
    baseX = (extent / 26 + 1) / 2;
    baseY = fm.height();
}

bool DialogScaler::Attach(QWidget* dialog, int dialogId, double dotsPerInch) {
    Restore();
    m_nDialogId = dialogId;
    const auto tmpl = LoadDialogTemplate(dialogId);
    if (!tmpl || !dialog) return false;
    return Attach(dialog, *tmpl, dotsPerInch);
}

bool DialogScaler::Attach(QWidget* dialog, const DialogTemplate& t, double dpi) {
    Restore();
    if (!dialog) return false;
    m_nDialogId = t.id;
    m_pDialog = dialog;
    m_nPlaced = 0;

    const QFont dialogFont = GetTemplateFont(t, dpi);
    m_DialogFont = dialogFont;
    m_PreviousFont = dialog->font();
    dialog->setFont(dialogFont);

    int baseX = 0, baseY = 0;
    GetBaseUnits(dialogFont, baseX, baseY);

    // Horizontal dialog units are quarters of baseX and vertical ones are eighths of baseY: 200
    // units wide at baseX 6 comes to 300 pixels.
    const int clientW = static_cast<int>(t.width * baseX * 0.25 + 0.5);
    const int clientH = static_cast<int>(t.height * baseY * 0.125 + 0.5);
    dialog->resize(clientW, clientH);

    // One font, one pixel taller than the dialog's, for every control; it lives as long as
    // the dialog does.
    const QFont controlFont = GetTemplateFont(t, dpi, 1);
    m_ControlFont = controlFont;

    std::vector<QWidget*> children;
    for (QObject* o : dialog->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) children.push_back(w);
    size_t next = 0;
    // Children are walked once, in order; a child skipped while looking for one item is never
    // matched to a later item.
    for (const auto& item : t.items) {
        while (next < children.size() && GetCtrlId(children[next]) != item.id) ++next;
        if (next == children.size()) break;  // later controls keep their place
        QWidget* w = children[next++];
        w->setGeometry(static_cast<int>(baseX * item.x * 0.25 + 0.5),
                       static_cast<int>(baseY * item.y * 0.125 + 0.5),
                       static_cast<int>(baseX * item.width * 0.25 + 0.5),
                       static_cast<int>(baseY * item.height * 0.125 + 0.5));
        w->setFont(controlFont);
        ++m_nPlaced;
    }
    return true;
}

void DialogScaler::Restore() {
    if (!m_pDialog) return;
    m_pDialog->setFont(m_PreviousFont);
    m_pDialog = nullptr;
    m_PreviousFont = QFont();
}
