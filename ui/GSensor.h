#pragma once
// The G-sensor window (dialog 183, "G-SENSOR"): the X, Y and Z curves of the recording being
// played on a dark strip with its scale, a marker at the play position and the values of the
// sample reached in a header line. The main window creates it, docks or floats it, feeds it
// the samples and positions, and removes it; the window itself only tells its owner that the
// user wants it closed.

#include <QDialog>
#include <QFont>
#include <QImage>

#include <span>

#include "platform/MessageTarget.h"
#include "storage/AviFormat.h"
#include "ui/GSensorModel.h"

class CGSensor : public QDialog {
public:
    // `ownerTarget` receives WM_UI_GSENSOR_CLOSE; it must outlive the window.
    explicit CGSensor(QWidget* owner = nullptr, platform::MessageTarget* ownerTarget = nullptr);

    // Lays the window out from its dialog layout and makes the back buffer, as high as the
    // window is now.
    bool OnInitDialog();
    // kSystemColour stands for the system's button face.
    void SetBackgroundColor(COLORREF colour);
    void SetViewMode(int mode);
    void SetData(const recdata::GSensorHead* head);
    // The samples announced by the last header (fewer when fewer are given).
    void LoadSamples(std::span<const recdata::GSensorSample> samples);
    void PrepareSamples();
    // `x`: the marker's pixel position; `key`: the frame number shown.
    void OnPosition(double x, int key);
    // The same for a window that has just been given its samples: the values at once.
    void RestorePosition(double x, int key);
    int LoadGridBitmap(int bitmapId);

    const CGSensorModel& Model() const { return m_Model; }
    const QImage& BackBuffer() const { return m_BackBuffer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Escape does not hide the window: only its owner removes it.
    void reject() override {}

private:
    void OnPaint();
    void DrawValueHeader(double x, double y, double z);
    void Show(const gsensor_view::PositionResult& result);
    void Execute(const gsensor_view::DrawOps& ops);
    // The window rectangle (frame included) of a floating window, else the child's rectangle.
    QSize WindowRectSize() const;
    void FitBackBuffer(int height);

    CGSensorModel m_Model;
    platform::MessageTarget* m_pOwnerTarget = nullptr;
    QFont m_HeaderFont;
    QImage m_BackBuffer;
    QImage m_Tile;
    bool m_bTileLoaded = false;
};
