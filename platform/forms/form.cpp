/*
 * Keeps the running state of one form made from its design. The constructor creates the controls
 * once, links each to its container in a second pass, and resets every property to the design.
 * Each setter stores its value and reports through changed(), which hands the form and control to
 * the Application. load() resets, marks the form loaded, reports, then raises Load;
 * set_visible(true) loads first and stops if the program ended meanwhile. unload() raises Unload
 * while state is intact, then discard() clears and resets it before the application hears of it.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/forms/forms.h"

namespace forms {

Form::Form(Application& app, const FormModule& module)
    : app_(&app), design_(module.design), handlers_(module.handlers) {
  const FormDesign& design = *design_;
  // find() only sees controls added so far, so a second control of the same name throws
  // std::invalid_argument.
  for (const ControlDesign& c : design.controls) {
    if (find(c.name) != nullptr) throw std::invalid_argument("form " + std::string(design.name) + " has two controls named " + c.name);
    controls_.push_back(std::make_unique<Control>(*this, c));
  }
  // Links are made only after every control exists, so a control may name a container listed after
  // it; a control naming itself is refused.
  for (const auto& c : controls_) {
    const char* container = c->design().container;
    if (container == nullptr) continue;
    Control* frame = find(container);
    if (frame == nullptr || frame == c.get())
      throw std::invalid_argument("control " + std::string(c->name()) + " is in " + container + ", which form " + design.name + " does not have");
    c->container_ = frame;
  }
  reset();
}

Control* Form::find(std::string_view name) {
  for (const auto& c : controls_)
    if (c->name() == name) return c.get();
  return nullptr;
}

Control& Form::control(std::string_view name) {
  if (Control* c = find(name)) return *c;
  throw UnknownName("form " + std::string(this->name()) + " has no control " + std::string(name));
}

const Control& Form::control(std::string_view name) const { return const_cast<Form*>(this)->control(name); }

void Form::reset() {
  caption_ = design_->caption;
  width_ = design_->width;
  height_ = design_->height;
  focus_ = nullptr;
  for (const auto& c : controls_) c->reset();
}

void Form::changed(const Control* control) { app_->changed(*this, control); }

void Form::set_caption(std::string_view caption) {
  caption_ = caption;
  changed(nullptr);
}

void Form::set_width(int twips) {
  width_ = std::max(twips, 0);
  changed(nullptr);
}

void Form::set_height(int twips) {
  height_ = std::max(twips, 0);
  changed(nullptr);
}

void Form::move(int left, int top) {
  left_ = left;
  top_ = top;
  changed(nullptr);
}

void Form::load() {
  // A loaded form is not reset again, so a second show() neither reruns Load nor loses the
  // program's values.
  if (loaded_ || app_->ended()) return;
  reset();
  loaded_ = true;
  changed(nullptr);
  raise("", Event::Load);
}

void Form::show() { set_visible(true); }

void Form::hide() { set_visible(false); }

void Form::set_visible(bool visible) {
  if (visible) {
    load();
    // load() leaves loaded_ false when the program ended, so nothing is shown.
    if (!loaded_) return;  // the program ended while loading
  }
  if (visible_ == visible) return;
  visible_ = visible;
  if (visible) app_->form_shown(*this);
  changed(nullptr);
}

void Form::unload() {
  if (!loaded_) return;
  raise("", Event::Unload);
  discard();
  app_->form_unloaded();
}

void Form::discard() {
  if (!loaded_) return;
  loaded_ = false;
  visible_ = false;
  reset();
  changed(nullptr);
}

void Form::set_focus(Control* control) {
  focus_ = control;
  changed(control);
}

void Form::raise(std::string_view control, Event event) {
  if (app_->ended()) return;
  for (const Handler& h : handlers_)
    if (h.event == event && control == h.control && h.handle != nullptr) {
      h.handle(*this);
      return;
    }
}

}  // namespace forms
