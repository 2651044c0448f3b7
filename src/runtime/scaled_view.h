#pragma once

#include "runtime/tree.h"
#include "runtime_window_export.h"

#include <QGraphicsView>

class QGraphicsProxyWidget;

namespace runtime {

// Shows a scene's root widget fitted to the window by a content scale: laid
// out at the scale's logical size and drawn scaled, with bars where the
// aspect leaves them. Viewport stretching draws the widget into a picture
// of its logical size and scales that picture.
class VELMORA_RUNTIME_WINDOW_EXPORT ScaledView : public QGraphicsView {
    Q_OBJECT
public:
    ScaledView(QWidget* content, const ContentScale& scale, QWidget* parent = nullptr);
    ~ScaledView() override;

    QWidget* content() const;
    // Gives the content back, without a parent; the view then shows nothing.
    QWidget* take_content();
    void set_content_scale(const ContentScale& scale);
    const ContentScale::Fit& fit() const { return _fit; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refit();

    ContentScale _scale;
    ContentScale::Fit _fit;
    QGraphicsProxyWidget* _proxy = nullptr;
};

} // namespace runtime
