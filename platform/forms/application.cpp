/*
 * Keeps a program's forms, each made once from its module, and tracks the order in which they were
 * shown and whether the program has ended. Forms report back through form_shown, form_unloaded and
 * changed. When form_unloaded finds no form still loaded, end discards every form and tells the
 * view, if one is set.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/forms/forms.h"

namespace forms {

// A missing design or a repeated name throws, and the forms made so far go with the partly built
// object.
Application::Application(std::initializer_list<FormModule> modules) {
  for (const FormModule& m : modules) {
    if (m.design == nullptr) throw std::invalid_argument("a form without a design");
    if (find(m.design->name) != nullptr) throw std::invalid_argument("two forms named " + std::string(m.design->name));
    forms_.push_back(std::make_unique<Form>(*this, m));
  }
}

Form* Application::find(std::string_view name) {
  for (const auto& f : forms_)
    if (f->name() == name) return f.get();
  return nullptr;
}

Form& Application::form(std::string_view name) {
  if (Form* f = find(name)) return *f;
  throw UnknownName("the program has no form " + std::string(name));
}

void Application::start(std::string_view form_name) { form(form_name).show(); }

// A second call does nothing. The view hears ended only once.
void Application::end() {
  if (ended_) return;
  ended_ = true;
  for (const auto& f : forms_) f->discard();
  shown_order_.clear();
  if (view_ != nullptr) view_->ended();
}

// Scans from the most recently shown form and skips hidden ones; returns null if none is visible.
Form* Application::active_form() const {
  for (auto it = shown_order_.rbegin(); it != shown_order_.rend(); ++it)
    if ((*it)->visible()) return *it;
  return nullptr;
}

void Application::changed(Form& form, const Control* control) {
  if (view_ != nullptr) view_->changed(form, control);
}

// Showing a form again moves it to the end, so active_form treats it as the newest.
void Application::form_shown(Form& form) {
  std::erase(shown_order_, &form);
  shown_order_.push_back(&form);
}

void Application::form_unloaded() {
  if (std::none_of(forms_.begin(), forms_.end(), [](const auto& f) { return f->loaded(); })) end();
}

}  // namespace forms
