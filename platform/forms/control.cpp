/*
 * A control's live state: reset restores it from the design, and each setter then reports through
 * the form's changed so that the view can redraw. A list box shows its selected item as its text,
 * and a combo box copies a chosen item into its text. shown and usable also depend on the form and
 * on each frame that contains the control.
 */
#include <algorithm>
#include <string>

#include "platform/forms/code_page.h"
#include "platform/forms/forms.h"

namespace forms {

// container_ is not set here; until it is, only the form's visibility limits shown and usable.
Control::Control(Form& form, const ControlDesign& design) : form_(&form), design_(&design) { reset(); }

void Control::reset() {
  text_ = design_->text;
  enabled_ = design_->enabled;
  visible_ = design_->visible;
  left_ = design_->left;
  top_ = design_->top;
  width_ = design_->width;
  height_ = design_->height;
  value_ = 0;
  items_.clear();
  list_index_ = -1;
  sel_start_ = sel_length_ = 0;
  picture_.reset();
}

void Control::changed() { form_->changed(this); }

std::string Control::text() const {
  // The list box's text is its selected item, or "" when list_index_ is −1.
  if (kind() == ControlKind::ListBox) return item(list_index_);
  return text_;
}

void Control::set_text(std::string_view text) {
  // A list box ignores set_text. For other kinds, the caret goes to the end of the new text with
  // nothing selected.
  if (kind() == ControlKind::ListBox) return;
  text_ = text;
  sel_start_ = static_cast<int>(text_.size());
  sel_length_ = 0;
  changed();
}

std::string Control::utf8(std::string_view text) const {
  return to_utf8(text, code_page_of_charset(font().charset, form_->app().code_page()));
}

void Control::set_enabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void Control::set_visible(bool visible) {
  visible_ = visible;
  changed();
}

bool Control::shown() const {
  // Walks up the chain of frames: a hidden frame hides everything inside it.
  return visible_ && form_->visible() && (container_ == nullptr || container_->shown());
}

bool Control::usable() const {
  return shown() && enabled_ && (container_ == nullptr || container_->usable());
}

void Control::move(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  changed();
}

void Control::set_value(int value) {
  // Any nonzero value is stored as 1: setting 2 reads back 1.
  value_ = value == 0 ? 0 : 1;
  changed();
}

void Control::add_item(std::string_view item) {
  items_.emplace_back(item);
  changed();
}

void Control::remove_item(int index) {
  // An out-of-range index is ignored. The selection keeps following its item: with item 3
  // selected, removing item 1 makes it 2, and removing the selected item itself clears the
  // selection.
  if (index < 0 || index >= list_count()) return;
  items_.erase(items_.begin() + index);
  if (list_index_ == index) list_index_ = -1;
  else if (list_index_ > index) --list_index_;
  changed();
}

void Control::clear() {
  items_.clear();
  list_index_ = -1;
  changed();
}

std::string Control::item(int index) const {
  if (index < 0 || index >= list_count()) return {};
  return items_[static_cast<std::size_t>(index)];
}

void Control::set_list_index(int index) {
  // Any out-of-range index, such as 5 in a list of 3, becomes −1 (no selection).
  list_index_ = index >= 0 && index < list_count() ? index : -1;
  if (kind() == ControlKind::ComboBox && list_index_ >= 0) text_ = items_[static_cast<std::size_t>(list_index_)];
  changed();
}

void Control::select_all_text() {
  sel_start_ = 0;
  sel_length_ = static_cast<int>(text_.size());
  changed();
}

void Control::set_focus() { form_->set_focus(this); }

bool Control::has_focus() const { return form_->focus() == this; }

bool Control::load_picture(std::span<const std::uint8_t> bmp_file) {
  // A file that fails to decode leaves no picture; the change is still reported and false is
  // returned.
  picture_ = read_bmp(bmp_file);
  changed();
  return picture_.has_value();
}

}  // namespace forms
