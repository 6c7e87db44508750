// A label showing a file path shortened with "..." to fit its width,
// keeping the folders nearest the file (drFromLeft) or nearest the root
// (drFromRight), and a drive prefix such as "C:" in either case.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace wizards {

enum class TDirection { drFromLeft = 0, drFromRight = 1 };

// The pieces of text between separators, the last one included.
QStringList SplitText(const QString& text, const QString& separator);

class TFileLabel : public QLabel {
    Q_OBJECT
public:
    explicit TFileLabel(QWidget* parent = nullptr);

    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name);
    TDirection Direction() const { return direction_; }
    void SetDirection(TDirection direction);
    QString Separator() const { return separator_; }
    void SetSeparator(const QString& separator);

    void FitCaption();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void SplitPath();
    QString fileName_;
    TDirection direction_ = TDirection::drFromLeft;
    QString separator_ = "/";
    QStringList parts_;
    bool drive_ = false;
};

}  // namespace wizards
