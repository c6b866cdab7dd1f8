#pragma once
// The frame every sign-in and onboarding screen is built in: the brand
// lockup, a titled card, text links under it and the legal line; the text
// link; and the busy-and-error handling of a screen.
#include <bq_design_system/widgets.h>

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace bq::auth {

// Settings of the legal line and the account menu.
struct AuthAddresses {
    QString privacyUrl = QStringLiteral("https://gullwake.com/privacy");
    QString supportEmail = QStringLiteral("support@gullwake.com");
};
const AuthAddresses& authAddresses();

// Opens a web or "mailto" address with the system's link opener. Tests may
// replace the opener (an empty function restores the system's).
void openAddress(const QString& url, QWidget* context = nullptr);
void setAddressOpener(std::function<void(const QString&)> opener);

// A fixed vertical gap of logical pixels (times the interface scale).
QWidget* authGap(double logical, QWidget* parent = nullptr);

// The text link: a label in the accent colour, underlined while the pointer
// is over it; a tap runs onTap.
class AuthLink : public BqHover {
    Q_OBJECT
public:
    AuthLink(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString label_;
};

// The centred, scrolling column with the lockup, the card and the links.
// The card's body holds `children` top to bottom without spacing of its own
// (screens put authGap between parts).
class AuthCard : public QScrollArea {
    Q_OBJECT
public:
    AuthCard(const QString& title, const QString& subtitle, const std::vector<QWidget*>& children,
             const std::vector<QWidget*>& links = {}, double width = 400, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString subtitle() const;
    void setSubtitle(const QString& subtitle);
    double columnWidth() const { return width_; }
    // The card (the bordered box) and its body.
    QWidget* card() const { return card_; }
    QVBoxLayout* body() const { return body_; }
    // Adds a part under the links row (before the legal line).
    void addBelow(QWidget* widget);
    QLabel* legalLine() const { return legal_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    void place();

    QString title_;
    double width_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QWidget* card_;
    QVBoxLayout* body_;
    QLabel* titleLabel_;
    QLabel* subtitleLabel_;
    QLabel* legal_;
    int belowIndex_ = 0;
};

// The busy-and-error mix-in of a screen: run() drops a second action while
// one runs, shows the failure's sentence in the error line and keeps out of
// a screen that is gone.
class Busy {
public:
    virtual ~Busy() = default;
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }

    // Runs one asynchronous action of the screen (not awaited by callers;
    // the returned task completes with the action).
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);

    // The error line: nothing without an error, else a note of tone bad with
    // 2 above and 10 below. Kept in step by refreshBusy().
    QWidget* errorLine() const { return errorLine_; }

protected:
    explicit Busy(QWidget* self);
    void setError(std::optional<QString> error);
    // Brings the screen's parts in line with busy and error; screens extend
    // it and call refreshBusy() first.
    virtual void refresh() = 0;
    void refreshBusy();

private:
    QPointer<QWidget> self_;
    QWidget* errorLine_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> shown_;
};

// The text form of the exception in flight (call inside a catch block).
QString failureText(std::exception_ptr failure);

}  // namespace bq::auth
