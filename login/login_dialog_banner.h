#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

// The product banner across the top of the login dialog, drawn from a vector image so that it
// stays sharp at any scale. It keeps the picture's proportions: a wider widget crops the top
// and bottom edges evenly instead of stretching the artwork.
class LoginBanner : public QWidget {
  Q_OBJECT
 public:
  explicit LoginBanner(const QString& resource, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The picture's natural size; empty when it could not be read.
  QSize NaturalSize() const { return natural_; }
  // The picture as last painted, for checks of its proportions.
  const QImage& Rendered() const { return rendered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString resource_;
  QSize natural_;
  QImage rendered_;
};
