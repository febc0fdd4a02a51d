// The web Notification interface for the pages of the desktop program, backed by the
// notification service's commands over window.__SHELL__.invoke. Runs at document start.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL_NOTIFICATIONS__")) return;

  // What a click or close from the desktop goes through is taken now, before the page's own
  // scripts run, so that nothing a page replaces later (a prototype's method, a global) sees it.
  const apply = Reflect.apply;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const weakMapGet = WeakMap.prototype.get;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const ShellEvent = Event;
  const focus = window.focus;
  const charCodeAt = String.prototype.charCodeAt;
  const slice = String.prototype.slice;

  // This document's token: the shell keeps it with every notification the document shows and
  // hands it back with the notification's events, which no other document (one the window shows
  // later, of this origin or another) takes for its own.
  const documentToken = (() => {
    const words = crypto.getRandomValues(new Uint32Array(4));
    let token = "";
    for (let i = 0; i < words.length; i += 1) token += (words[i] + 0x100000000).toString(16).slice(1);
    return token;
  })();

  // What the desktop shows of a text: at most `max` characters (code points, so that no
  // surrogate pair is split), the last an ellipsis when it was longer. The shell cuts the same.
  const maxTitle = 256;
  const maxBody = 4096;
  const maxIconAddress = 8192;
  const cut = (text, max) => {
    if (text.length <= max) return text;
    const end = (count) => {
      let index = 0;
      for (let seen = 0; index < text.length && seen < count; seen += 1) {
        const unit = apply(charCodeAt, text, [index]);
        const next = index + 1 < text.length ? apply(charCodeAt, text, [index + 1]) : 0;
        index += unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
      }
      return index;
    };
    if (end(max) === text.length) return text;
    return apply(slice, text, [0, end(max - 1)]) + "\u2026";
  };

  const invoke = (command, args) => {
    const shell = window.__SHELL__;
    if (!shell || typeof shell.invoke !== "function") {
      return Promise.reject(new Error("The desktop shell isn't available."));
    }
    try {
      return Promise.resolve(shell.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const queueTask = (task) => setTimeout(task, 0);

  // Notifications Standard, permission-model
  // "default" until the shell has answered; a page the shell refuses is "denied".
  let permission = "default";
  const learn = (state) => {
    if (state === "granted" || state === "denied") permission = state;
    return permission;
  };

  const records = new WeakMap();  // Notification -> its state and attributes
  const shown = new Map();        // id -> Notification, while the desktop shows it
  const eventTypes = ["click", "show", "error", "close"];
  const directions = ["auto", "ltr", "rtl"];

  const recordOf = (notification) => {
    const record = apply(weakMapGet, records, [notification]);
    if (!record) throw new TypeError("Illegal invocation");
    return record;
  };
  // The event's options have no prototype, whose getters a page could have set.
  const fire = (target, type, cancelable = false) =>
    apply(dispatchEvent, target, [new ShellEvent(type, { __proto__: null, cancelable })]);
  const parseUrl = (value) => {
    if (value === undefined) return "";
    try {
      return new URL(String(value), document.baseURI).href;
    } catch {
      return "";
    }
  };

  // Notifications Standard, notification-show-steps
  const show = (notification, record) => {
    const options = { title: cut(record.title, maxTitle), body: cut(record.body, maxBody) };
    if (record.tag !== "") options.tag = record.tag;
    // An icon's address goes along only while it is short: a picture given as a long data:
    // address is shown by no desktop (they show icons by name), and it would take the command
    // past the largest request the shell reads, so that the notification failed for its icon.
    if (record.icon !== "" && record.icon.length <= maxIconAddress) options.icon = record.icon;
    if (record.silent) options.silent = true;
    if (record.requireInteraction) options.requireInteraction = true;
    invoke("notification:notify", { options, document: documentToken }).then(
      (id) => {
        learn("granted");
        record.id = id;
        if (record.closeRequested) {
          // Closed before the desktop showed it: take it away again.
          record.state = "closed";
          invoke("notification:cancel", { notifications: [id] }).catch(() => {});
          return;
        }
        // A notification with the same tag is replaced, without a close event.
        for (const [otherId, other] of shown) {
          const otherRecord = apply(weakMapGet, records, [other]);
          if (otherId === id || (record.tag !== "" && otherRecord.tag === record.tag)) {
            otherRecord.state = "closed";
            apply(mapDelete, shown, [otherId]);
          }
        }
        record.state = "shown";
        apply(mapSet, shown, [id, notification]);
        fire(notification, "show");
      },
      () => {
        record.state = "closed";
        if (!record.closeRequested) fire(notification, "error");
      },
    );
  };

  // Notifications Standard, notification
  class Notification extends EventTarget {
    constructor(title, options) {
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      if (options !== undefined && options !== null && typeof options !== "object" && typeof options !== "function") {
        throw new TypeError("Failed to construct 'Notification': options must be an object.");
      }
      const given = options ?? {};
      const dir = given.dir === undefined ? "auto" : String(given.dir);
      if (!directions.includes(dir)) {
        throw new TypeError(`Failed to construct 'Notification': '${dir}' is not a valid direction.`);
      }
      if (given.actions !== undefined && Array.from(given.actions).length > 0) {
        throw new TypeError("Failed to construct 'Notification': actions need a persistent notification.");
      }
      const tag = given.tag === undefined ? "" : String(given.tag);
      if (given.renotify && tag === "") {
        throw new TypeError("Failed to construct 'Notification': renotify needs a tag.");
      }
      const data = given.data === undefined ? null
        : typeof structuredClone === "function" ? structuredClone(given.data) : given.data;
      super();
      const record = {
        title: String(title),
        dir,
        lang: given.lang === undefined ? "" : String(given.lang),
        body: given.body === undefined ? "" : String(given.body),
        tag,
        icon: parseUrl(given.icon),
        image: parseUrl(given.image),
        badge: parseUrl(given.badge),
        data,
        silent: given.silent === undefined || given.silent === null ? null : Boolean(given.silent),
        requireInteraction: Boolean(given.requireInteraction),
        renotify: Boolean(given.renotify),
        timestamp: given.timestamp === undefined ? Date.now() : Number(given.timestamp),
        vibrate: Object.freeze([]),
        actions: Object.freeze([]),
        handlers: { __proto__: null },  // no prototype: an event looks up only its own
        id: null,
        state: "showing",  // then "shown" or "closed"
        closeRequested: false,
      };
      records.set(this, record);
      // The event handler attributes run before listeners added later.
      for (const type of eventTypes) {
        this.addEventListener(type, (event) => {
          const handler = record.handlers[type];
          if (typeof handler === "function" && apply(handler, this, [event]) === false) {
            apply(preventDefault, event, []);
          }
        });
      }
      show(this, record);
    }

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    // Notifications Standard, dom-notification-requestpermission
    static requestPermission(deprecatedCallback) {
      return invoke("notification:request_permission", {}).then(
        (state) => learn(state),
        () => learn("denied"),
      ).then((state) => {
        if (typeof deprecatedCallback === "function") {
          try {
            deprecatedCallback(state);
          } catch (error) {
            queueTask(() => {
              throw error;
            });
          }
        }
        return state;
      });
    }

    // Notifications Standard, dom-notification-close
    close() {
      const record = recordOf(this);
      if (record.state === "closed") return;
      if (record.state === "showing") {
        record.closeRequested = true;
        return;
      }
      record.state = "closed";
      apply(mapDelete, shown, [record.id]);
      invoke("notification:cancel", { notifications: [record.id] }).catch(() => {});
      queueTask(() => fire(this, "close"));
    }
  }

  for (const key of ["title", "dir", "lang", "body", "tag", "icon", "image", "badge", "data", "silent",
                     "requireInteraction", "renotify", "timestamp", "vibrate", "actions"]) {
    Object.defineProperty(Notification.prototype, key, {
      get() {
        return recordOf(this)[key];
      },
      enumerable: true,
      configurable: true,
    });
  }
  for (const type of eventTypes) {
    Object.defineProperty(Notification.prototype, `on${type}`, {
      get() {
        return recordOf(this).handlers[type] ?? null;
      },
      set(value) {
        recordOf(this).handlers[type] = typeof value === "function" ? value : null;
      },
      enumerable: true,
      configurable: true,
    });
  }
  Object.defineProperty(Notification.prototype, Symbol.toStringTag, { value: "Notification", configurable: true });

  // What the desktop reports: a click on a notification, or its close, for the document whose
  // token comes with it.
  const dispatch = (token, id, type) => {
    if (token !== documentToken) return;
    const notification = apply(mapGet, shown, [id]);
    if (!notification) return;
    if (type === "click") {
      // Notifications Standard, activating-a-notification
      if (fire(notification, "click", true)) apply(focus, window, []);
    } else if (type === "close") {
      recordOf(notification).state = "closed";
      apply(mapDelete, shown, [id]);
      fire(notification, "close");
    }
  };

  Object.defineProperty(window, "Notification", {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });
  Object.defineProperty(window, "__SHELL_NOTIFICATIONS__", {
    value: Object.freeze({ dispatch }), writable: false, configurable: false, enumerable: false,
  });

  if (window.__SHELL__) {
    invoke("notification:is_permission_granted", {}).then(
      (granted) => {
        if (permission === "default") learn(granted === true ? "granted" : "denied");
      },
      () => {
        if (permission === "default") learn("denied");
      },
    );
  }
})();
