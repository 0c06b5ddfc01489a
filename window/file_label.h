// The file label of a row: one line of plain text that yields width to its neighbours. It asks
// for 42 characters, shrinks when the row is narrower, and then elides the file name in the
// middle, keeping the rest of the text whole; the tooltip shows the full path literally.
#pragma once

#include <QLabel>
#include <QString>

class FileLabel : public QLabel {
public:
    explicit FileLabel(QWidget* parent = nullptr);

    // Shows `text`, in which `name` is the part that may be elided (empty: nothing may be).
    void show_text(const QString& text, const QString& name = {});
    QString full_text() const { return full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    QString full;
    QString elidable;
};
