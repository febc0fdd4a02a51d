// The web Notification interface for the pages of the desktop program, backed by the
// notification service's commands over window.__SHELL__.invoke. Runs at document start.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL_NOTIFICATIONS__")) return;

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
    const record = records.get(notification);
    if (!record) throw new TypeError("Illegal invocation");
    return record;
  };
  const fire = (target, type, init) => target.dispatchEvent(new Event(type, init));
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
    const options = { title: record.title, body: record.body };
    if (record.tag !== "") options.tag = record.tag;
    if (record.icon !== "") options.icon = record.icon;
    if (record.silent) options.silent = true;
    if (record.requireInteraction) options.requireInteraction = true;
    invoke("notification:notify", { options }).then(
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
          const otherRecord = records.get(other);
          if (otherId === id || (record.tag !== "" && otherRecord.tag === record.tag)) {
            otherRecord.state = "closed";
            shown.delete(otherId);
          }
        }
        record.state = "shown";
        shown.set(id, notification);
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
        handlers: {},
        id: null,
        state: "showing",  // then "shown" or "closed"
        closeRequested: false,
      };
      records.set(this, record);
      // The event handler attributes run before listeners added later.
      for (const type of eventTypes) {
        this.addEventListener(type, (event) => {
          const handler = record.handlers[type];
          if (typeof handler === "function" && handler.call(this, event) === false) event.preventDefault();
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
      shown.delete(record.id);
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

  // What the desktop reports: a click on a notification, or its close.
  const dispatch = (id, type) => {
    const notification = shown.get(id);
    if (!notification) return;
    if (type === "click") {
      // Notifications Standard, activating-a-notification
      if (fire(notification, "click", { cancelable: true })) window.focus();
    } else if (type === "close") {
      recordOf(notification).state = "closed";
      shown.delete(id);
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
