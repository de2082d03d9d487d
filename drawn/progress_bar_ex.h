#pragma once
// A flat progress bar: a caption centred in a box, flooded from the left by a bar drawn in
// an inverting mode so the caption changes colour where the bar covers it.
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class ctlProgressBarEx : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MaxValue READ MaxValue WRITE setMaxValue)
    Q_PROPERTY(int CurrentValue READ CurrentValue WRITE setCurrentValue)
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(bool Borders READ Borders WRITE setBorders)

public:
    explicit ctlProgressBarEx(QWidget* parent = nullptr);

    int MaxValue() const { return maxValue_; }
    // Takes effect at the next change of CurrentValue or Text.
    void setMaxValue(int value) { maxValue_ = value; }
    int CurrentValue() const { return currentValue_; }
    void setCurrentValue(int value);
    QString Text() const { return text_; }
    void setText(const QString& value);
    bool Borders() const { return borders_; }
    void setBorders(bool value);
    void Increment();

    // The flood box's persistent picture, inside the border.
    const QImage& flood() const { return flood_; }
    // The whole control as shown, border included.
    QImage picture() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Redraw();
    QSize floodSize() const;

    std::int32_t maxValue_ = 0;
    std::int32_t currentValue_ = 0;
    QString text_;
    bool borders_ = false;
    QImage flood_;
};
