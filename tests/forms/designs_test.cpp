// The program's two form designs: every control a person sees lies inside its frame and its
// window, and none covers another.
#include <gtest/gtest.h>

#include <string>

#include "platform/forms/forms.h"
#include "uninstall/designs.h"

namespace forms {
namespace {

struct Box {
  int left, top, right, bottom;
};

// Adds the left and top of each enclosing container to the control's own position. For example, a
// control at 10,5 inside a frame at 100,40 gets left 110 and top 45, and its width and height are
// unchanged.
Box box_in_window(const Control& c) {
  Box b{c.left(), c.top(), c.left() + c.width(), c.top() + c.height()};
  for (const Control* f = c.container(); f != nullptr; f = f->container()) {
    b.left += f->left();
    b.right += f->left();
    b.top += f->top();
    b.bottom += f->top();
  }
  return b;
}

// Shared edges count as inside.
bool inside(const Box& inner, const Box& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Boxes that only share an edge, where a.right equals b.left, do not overlap.
bool overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(Designs, EveryControlFitsItsFrameAndWindowAndNoneCoversAnother) {
  for (const FormDesign* design : {&uninstall::Uninstall_Design, &uninstall::Form1_Design}) {
    Application app({{design}});
    Form& form = app.form(design->name);
    form.load();
    // The window is the client area worked out from the form's outer size.
    const Box window{0, 0, client_width(form.width()), client_height(form.height())};
    for (const auto& c : form.controls()) {
      if (!c->visible()) continue;
      const Box b = box_in_window(*c);
      EXPECT_TRUE(inside(b, window)) << design->name << "." << c->name();
      if (c->container() != nullptr) {
        EXPECT_TRUE(inside(b, box_in_window(*c->container()))) << c->name();
      }
      for (const auto& other : form.controls()) {
        // Only visible controls in the same container are compared, so a frame is never reported
        // as covering the controls inside it.
        if (other.get() == c.get() || !other->visible() || other->container() != c->container()) continue;
        EXPECT_FALSE(overlap(b, box_in_window(*other))) << design->name << ": " << c->name() << " and " << other->name();
      }
    }
  }
}

}  // namespace
}  // namespace forms
