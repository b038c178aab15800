// Forms and their standard controls, knowing no toolkit: what a desktop program of the system
// sees of its windows.  A headless driver (driver.h) acts on them as a person would, for scripts
// and tests; a window front end (fltk/) shows them on a real display.
//
// Usage, by a program written as plain functions and tables:
//
//   void Command1_Click(forms::Form& me) {
//     forms::Control& check = me.control("Check1");
//     if (check.value() == 0) { ...; return; }
//     me.control("Label2").set_text("Removed");
//     me.app().form("Form1").show();   // loads Form1 first (its Load handler runs), then shows it
//   }
//   constexpr forms::Handler kUninstallHandlers[] = {
//       {"", forms::Event::Load, Form_Load},          // "" is the form itself
//       {"Command1", forms::Event::Click, Command1_Click},
//   };
//   constexpr forms::ControlDesign kUninstallControls[] = {
//       {.name = "Command1", .kind = forms::ControlKind::CommandButton, .text = "Go",
//        .left = 120, .top = 4800, .width = 1575, .height = 495, .default_button = true},
//   };
//   constexpr forms::FormDesign kUninstall = {.name = "Uninstall", .caption = "Uninstall Program",
//       .width = 7560, .height = 5940, .controls = kUninstallControls};
//
//   forms::Application app({{&kUninstall, kUninstallHandlers}, {&kForm1, kForm1Handlers}});
//   app.start("Uninstall");                  // Load, then shown
//   forms::click(app, "Command1");           // driver.h: what a click of the user does
//   if (app.ended()) ...                     // End, or the last form unloaded
//
// Handlers run synchronously inside the action that raised them; setting a property from code
// never raises an event (a program that wants its Click handler to run after it set a list's
// selection calls it).  Texts are bytes in the machine's code page, as the program reads and
// writes them; text_utf8() converts one for people.  Control and Form references stay valid for
// the life of the Application: unloading a form resets its controls, and loading it again makes
// them afresh from the design.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/forms/design.h"
#include "platform/forms/picture.h"

namespace forms {

class Application;
class Form;

// A name that the form's design does not have: a fault of the program, not of its user.
struct UnknownName : std::logic_error {
  using std::logic_error::logic_error;
};

class Control {
 public:
  Control(Form& form, const ControlDesign& design);

  Form& form() const { return *form_; }
  const ControlDesign& design() const { return *design_; }
  std::string_view name() const { return design_->name; }
  ControlKind kind() const { return design_->kind; }
  const Font& font() const { return design_->font; }
  Color fore_color() const { return design_->fore_color; }
  Color back_color() const { return design_->back_color; }
  Control* container() const { return container_; }

  // The caption of labels, frames, check boxes and buttons; the text of combo and text boxes;
  // the selected line of a list box (read only there).
  std::string text() const;
  void set_text(std::string_view text);
  // A text of this control (its text, a line of its list) as UTF-8, decoded from the code page
  // of the control's font.
  std::string utf8(std::string_view text) const;
  std::string text_utf8() const { return utf8(text()); }

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool visible() const { return visible_; }
  void set_visible(bool visible);
  // Visible itself and in a visible container on a visible form: what a person can see.
  bool shown() const;
  // Shown and enabled, with its container enabled: what a person can act on.
  bool usable() const;

  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  void move(int left, int top, int width, int height);

  // Check boxes: 0 unchecked, 1 checked.
  int value() const { return value_; }
  void set_value(int value);

  // List and combo boxes.  Indices count from 0; list_index() is -1 with no line selected.
  void add_item(std::string_view item);
  void remove_item(int index);  // an index that names no line is ignored
  void clear();
  int list_count() const { return static_cast<int>(items_.size()); }
  std::string item(int index) const;  // "" for an index that names no line
  int list_index() const { return list_index_; }
  void set_list_index(int index);  // -1, or an index that names no line, selects nothing

  // Combo and text boxes: the selected part of the text, as select-all leaves it.
  void select_all_text();
  int sel_start() const { return sel_start_; }
  int sel_length() const { return sel_length_; }
  void set_focus();
  bool has_focus() const;

  // Picture boxes.  load_picture() decodes a bitmap file; a damaged one leaves the picture empty
  // and gives false.
  bool load_picture(std::span<const std::uint8_t> bmp_file);
  const std::optional<Picture>& picture() const { return picture_; }

  // Back to what the design says (when the form loads).
  void reset();

 private:
  friend class Form;
  void changed();

  Form* form_;
  const ControlDesign* design_;
  Control* container_ = nullptr;
  std::string text_;
  bool enabled_ = true;
  bool visible_ = true;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int value_ = 0;
  std::vector<std::string> items_;
  int list_index_ = -1;
  int sel_start_ = 0, sel_length_ = 0;
  std::optional<Picture> picture_;
};

class Form {
 public:
  Form(Application& app, const FormModule& module);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  Application& app() const { return *app_; }
  const FormDesign& design() const { return *design_; }
  std::string_view name() const { return design_->name; }

  // Throws UnknownName.
  Control& control(std::string_view name);
  const Control& control(std::string_view name) const;
  Control* find(std::string_view name);
  std::span<const std::unique_ptr<Control>> controls() const { return controls_; }

  std::string caption() const { return caption_; }
  void set_caption(std::string_view caption);
  int left() const { return left_; }
  int top() const { return top_; }
  int width() const { return width_; }
  int height() const { return height_; }
  void set_width(int twips);
  void set_height(int twips);
  void move(int left, int top);

  bool loaded() const { return loaded_; }
  bool visible() const { return visible_; }
  // Loads the form when it is not loaded: controls from the design, then its Load handler.
  void load();
  // Loads when needed and makes the form visible (set_visible(true) does the same).
  void show();
  void hide();
  void set_visible(bool visible);
  // Runs the Unload handler, then hides the form and resets it.  The program ends when no form
  // is loaded any more.
  void unload();

  Control* focus() const { return focus_; }
  void set_focus(Control* control);

  // Runs the handler of `event` on `control` ("" for the form), if the program has one; nothing
  // once the program has ended.
  void raise(std::string_view control, Event event);

  // For its controls and the application.
  void changed(const Control* control);
  void discard();  // the form goes away without its Unload handler (End)

 private:
  void reset();

  Application* app_;
  const FormDesign* design_;
  std::span<const Handler> handlers_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::string caption_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool loaded_ = false;
  bool visible_ = false;
  Control* focus_ = nullptr;
};

// Told of every change, so that a front end can keep its windows like the forms.  A control of
// nullptr means the form itself (caption, size, visibility, loaded state).
class View {
 public:
  virtual ~View() = default;
  virtual void changed(Form& form, const Control* control) = 0;
  virtual void ended() {}
};

// One running program's forms.
class Application {
 public:
  // Throws std::invalid_argument for a design that names a container it does not have, or two
  // forms or controls of the same name.
  explicit Application(std::initializer_list<FormModule> modules);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Throws UnknownName.
  Form& form(std::string_view name);
  Form* find(std::string_view name);
  std::span<const std::unique_ptr<Form>> forms() const { return forms_; }

  // Shows the start-up form (loading it first).
  void start(std::string_view form_name);
  // Ends the program at once, as End does: every form goes without its Unload handler.
  void end();
  bool ended() const { return ended_; }
  // The form shown last that is still visible: the one a person is looking at.
  Form* active_form() const;

  // The code page of the program's texts, that of the machine: "CP1252" unless set.
  const char* code_page() const { return code_page_.c_str(); }
  void set_code_page(std::string code_page) { code_page_ = std::move(code_page); }

  void set_view(View* view) { view_ = view; }

  // For forms.
  void changed(Form& form, const Control* control);
  void form_shown(Form& form);
  void form_unloaded();

 private:
  std::vector<std::unique_ptr<Form>> forms_;
  std::vector<Form*> shown_order_;
  bool ended_ = false;
  std::string code_page_ = "CP1252";
  View* view_ = nullptr;
};

}  // namespace forms
