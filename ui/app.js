// Tavrel's page: one script, no framework, no remote resource. Everything the user sees is
// built with DOM nodes and textContent, so no text coming from the system (answers, document
// names, task names) can ever become markup. The page reaches the system only through
// POST /invoke, answered with {ok, data} or {ok: false, error}.
'use strict';

(() => {
    // The program replaces this placeholder with a JSON string literal when it assembles the page.
    const START_PAGE = __START_PAGE__;

    const NBSP = '\u00a0';   // before « : » and inside guillemets
    const NNBSP = '\u202f';  // before « ; ! ? »
    const PAGES = ['Assistant', 'Documents', 'Tâches', 'Workflows', 'Paramètres'];
    const FAST_MODEL = 'qwen3:1.7b';
    const MAX_FILE_BYTES = 26214400;
    const LOST = 'Tavrel ne répond plus. Fermez puis rouvrez l’application.';

    const $ = (id) => document.getElementById(id);
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const quote = (text) => `«${NBSP}${text}${NBSP}»`;
    const fold = (text) => String(text).normalize('NFD').replace(/\p{Mn}/gu, '').toLowerCase();

    // ---- Token: given once in the address, then kept for reloads of this window only ----
    let token = '';
    {
        const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
        if (match) {
            token = decodeURIComponent(match[1]);
            try {
                sessionStorage.setItem('tavrel-token', token);
            } catch (e) {
                // Storage may be unavailable in private mode; the token then lives in memory only.
            }
            history.replaceState(null, '', location.pathname + location.search);
        } else {
            try {
                token = sessionStorage.getItem('tavrel-token') || '';
            } catch (e) {
                token = '';
            }
        }
    }

    class Failure extends Error {}

    async function invoke(method, data) {
        let response;
        try {
            response = await fetch('/invoke', {
                method: 'POST',
                headers: {'Content-Type': 'application/json', 'X-Tavrel-Token': token},
                body: JSON.stringify({method, data: data || {}}),
            });
        } catch (e) {
            return {ok: false, error: LOST};
        }
        try {
            const body = await response.json();
            if (body && typeof body === 'object' && typeof body.ok === 'boolean') return body;
        } catch (e) {
            // fall through
        }
        return {ok: false, error: `Réponse illisible de Tavrel (code ${response.status}).`};
    }

    async function call(method, data) {
        const answer = await invoke(method, data);
        if (answer.ok !== true) {
            throw new Failure(typeof answer.error === 'string' && answer.error ? answer.error : 'Erreur inconnue.');
        }
        return answer.data;
    }

    // ---- Small DOM helpers ----
    function el(tag, props, ...children) {
        const node = document.createElement(tag);
        if (props) {
            for (const [key, value] of Object.entries(props)) {
                if (value === undefined || value === null || value === false) continue;
                if (key === 'class') node.className = value;
                else if (key === 'text') node.textContent = value;
                else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
                else if (key in node && typeof value !== 'string') node[key] = value;
                else node.setAttribute(key, value === true ? '' : value);
            }
        }
        for (const child of children) {
            if (child === null || child === undefined || child === false) continue;
            node.append(child instanceof Node ? child : document.createTextNode(String(child)));
        }
        return node;
    }

    function formError(form, text) {
        const slot = form.querySelector('[data-error]');
        if (slot) slot.textContent = text || '';
    }

    // Runs an action from a control: disables it meanwhile and shows a failure in the form's
    // error slot (or as a notice when there is none).
    async function act(control, errorSlot, action) {
        // Disabling a focused button drops the focus to the page: give it back afterwards,
        // so that keyboard users stay where they were.
        const hadFocus = !!control && document.activeElement === control;
        if (control) control.disabled = true;
        if (errorSlot) errorSlot.textContent = '';
        try {
            return await action();
        } catch (e) {
            const text = e instanceof Failure ? e.message : String(e && e.message ? e.message : e);
            if (errorSlot) errorSlot.textContent = text;
            else notify(text, true);
            return undefined;
        } finally {
            if (control) {
                control.disabled = false;
                const lost = document.activeElement === document.body || document.activeElement === null;
                if (hadFocus && lost && control.isConnected && !control.closest('[hidden]')) control.focus();
            }
        }
    }

    const errorSlotOf = (node) => node.closest('form, .panel, .dialog-body')?.querySelector('[data-error]') || null;

    function notify(text, isError) {
        const toast = el('div', {class: isError ? 'toast error' : 'toast', text});
        $('toasts').append(toast);
        if (isError) $('alerts').textContent = text;
        setTimeout(() => toast.remove(), isError ? 9000 : 5000);
    }

    const plural = (n, one, many) => `${formatNumber(n)}${NBSP}${n > 1 ? many : one}`;
    const formatNumber = (n, digits) =>
        new Intl.NumberFormat('fr-FR', {maximumFractionDigits: digits ?? 0, minimumFractionDigits: 0}).format(n);

    function formatSize(bytes) {
        if (!Number.isFinite(bytes)) return '';
        if (bytes < 1024) return `${formatNumber(bytes)}${NBSP}o`;
        if (bytes < 1024 * 1024) return `${formatNumber(bytes / 1024, 1)}${NBSP}ko`;
        return `${formatNumber(bytes / (1024 * 1024), 1)}${NBSP}Mo`;
    }

    function formatTime(text) {
        const date = new Date(text);
        if (Number.isNaN(date.getTime())) return '';
        return date.toLocaleString('fr-FR', {dateStyle: 'short', timeStyle: 'short'});
    }

    // ---- Safe rendering of answers: **bold**, `code`, fenced blocks and https links ----
    const INLINE = /\*\*([^*\n]+?)\*\*|`([^`\n]+)`|\[([^\]\n]+)\]\((\S+?)\)|(https:\/\/[^\s<>"«»]+)/g;

    function linkButton(label, url) {
        return el('button', {
            type: 'button',
            class: 'link',
            title: url,
            text: label,
            onclick: () => openSource(url),
        });
    }

    function isHttps(url) {
        try {
            return new URL(url).protocol === 'https:';
        } catch (e) {
            return false;
        }
    }

    function appendInline(parent, line) {
        let last = 0;
        for (const match of line.matchAll(INLINE)) {
            let whole = match[0];
            let url = match[5];
            // A bare address does not take the punctuation that ends the sentence around it.
            if (url) {
                const trimmed = url.replace(/[.,;:!?)\]'’]+$/, '');
                whole = trimmed;
                url = trimmed;
            }
            parent.append(line.slice(last, match.index));
            last = match.index + whole.length;
            if (match[1] !== undefined) parent.append(el('strong', {text: match[1]}));
            else if (match[2] !== undefined) parent.append(el('code', {text: match[2]}));
            else if (match[3] !== undefined) {
                if (isHttps(match[4])) parent.append(linkButton(match[3], match[4]));
                else parent.append(`${match[3]} (${match[4]})`);
            } else if (url) parent.append(isHttps(url) ? linkButton(url, url) : url);
        }
        parent.append(line.slice(last));
    }

    function renderRich(text, container) {
        const lines = String(text).split('\n');
        let paragraph = null;
        let code = null;
        const flush = () => {
            paragraph = null;
        };
        for (const line of lines) {
            if (/^\s*```/.test(line)) {
                if (code === null) {
                    flush();
                    code = [];
                } else {
                    container.append(el('pre', null, el('code', {text: code.join('\n')})));
                    code = null;
                }
                continue;
            }
            if (code !== null) {
                code.push(line);
                continue;
            }
            if (line.trim() === '') {
                flush();
                continue;
            }
            if (!paragraph) {
                paragraph = el('p');
                container.append(paragraph);
            } else {
                paragraph.append(el('br'));
            }
            appendInline(paragraph, line);
        }
        // An unclosed fence (a stream cut short) still shows what it holds.
        if (code !== null) container.append(el('pre', null, el('code', {text: code.join('\n')})));
    }

    async function openSource(url) {
        try {
            const opened = await call('open_source', {url});
            if (opened !== true) notify('Le lien n’a pas pu être ouvert dans votre navigateur.', true);
        } catch (e) {
            notify(e.message, true);
        }
    }

    // ---- Application state ----
    const state = {
        snap: null,
        signedIn: null,
        page: 'Assistant',
        streaming: null,
        metrics: null,
        selectedDocs: new Set(),
        tested: new Set(),
        countdown: null,
        keys: {},
        filled: {},
        editTask: null,
        candidates: null,
        workflowTasks: [],
        workflowId: null,
        run: null,
        approvalToken: null,
        lastProposal: null,
    };

    // Re-renders a region only when the data behind it changed, so that focus and scroll
    // positions survive the frequent snapshot refreshes.
    function changedKey(name, value) {
        const key = JSON.stringify(value);
        if (state.keys[name] === key) return false;
        state.keys[name] = key;
        return true;
    }

    // Fills a form field from the system unless the user is editing it; a new value from the
    // system replaces the field, the same value does not overwrite the user's typing.
    function fill(field, name, value) {
        const text = value ?? '';
        if (state.filled[name] === text) return;
        if (document.activeElement === field && state.filled[name] !== undefined) return;
        state.filled[name] = text;
        field.value = text;
    }

    // ---- Snapshot ----
    let refreshing = null;
    let refreshAgain = false;

    function refresh() {
        if (refreshing) {
            refreshAgain = true;
            return refreshing;
        }
        refreshing = (async () => {
            do {
                refreshAgain = false;
                const answer = await invoke('snapshot', {});
                if (answer.ok) render(answer.data);
                else notify(answer.error, true);
            } while (refreshAgain);
            refreshing = null;
        })();
        return refreshing;
    }

    function render(snap) {
        $('loading').hidden = true;
        if (!snap || snap.authenticated !== true) {
            const first = state.signedIn !== false;
            state.signedIn = false;
            state.snap = null;
            state.keys = {};
            state.filled = {};
            $('app').hidden = true;
            $('auth').hidden = false;
            $('titlebar-status').textContent = '';
            if (first) selectAuthTab(snap && snap.has_accounts ? 'login' : 'register', false);
            return;
        }
        const arriving = state.signedIn !== true;
        state.signedIn = true;
        state.snap = snap;
        $('auth').hidden = true;
        $('app').hidden = false;
        if (arriving) showPage(state.page, false);
        renderShell(snap);
        renderAssistant(snap);
        renderDocuments(snap);
        renderTasks(snap);
        renderWorkflows(snap);
        renderSettings(snap);
        if (arriving) {
            for (const form of document.querySelectorAll('#auth form')) form.reset();
            if (state.page === 'Assistant') $('chat-input').focus();
        }
    }

    const busyActivity = (snap) => snap.activity === 'countdown' || snap.activity === 'recording' || snap.activity === 'running';

    function renderShell(snap) {
        $('status-text').textContent = snap.status || '';
        $('titlebar-status').textContent = snap.engine ? snap.engine.status || '' : '';
        $('stop-button').hidden = !(busyActivity(snap) || snap.chat_busy);
        const engine = snap.engine || {};
        $('engine-pill').classList.toggle('ready', engine.ready === true);
        $('engine-pill-text').textContent = engine.status || '';
        const account = snap.account;
        $('account-line').textContent = account ? `${account.name} · ${account.email}` : '';
    }

    // ---- Navigation ----
    function pageNamed(name) {
        const wanted = fold(name || '');
        return PAGES.find((page) => fold(page) === wanted) || 'Assistant';
    }

    function showPage(name, focus) {
        state.page = pageNamed(name);
        for (const button of document.querySelectorAll('.nav-item')) {
            if (button.dataset.page === state.page) button.setAttribute('aria-current', 'page');
            else button.removeAttribute('aria-current');
        }
        for (const view of document.querySelectorAll('[data-view]')) view.hidden = view.dataset.view !== state.page;
        if (focus) {
            const view = document.querySelector(`[data-view="${state.page}"]`);
            const target = state.page === 'Assistant' ? $('chat-input') : view.querySelector('h1');
            if (target) {
                if (target.tagName === 'H1') target.setAttribute('tabindex', '-1');
                target.focus();
            }
        }
    }

    for (const button of document.querySelectorAll('.nav-item')) {
        button.addEventListener('click', () => showPage(button.dataset.page, true));
    }

    for (const button of document.querySelectorAll('[data-window]')) {
        button.addEventListener('click', async () => {
            const answer = await invoke(button.dataset.window, {});
            if (!answer.ok) notify(answer.error, true);
        });
    }

    // ---- Sign-in and registration ----
    function selectAuthTab(which, focus) {
        const login = which === 'login';
        $('tab-login').setAttribute('aria-selected', String(login));
        $('tab-register').setAttribute('aria-selected', String(!login));
        $('tab-login').tabIndex = login ? 0 : -1;
        $('tab-register').tabIndex = login ? -1 : 0;
        $('login-form').hidden = !login;
        $('register-form').hidden = login;
        if (focus) (login ? $('tab-login') : $('tab-register')).focus();
    }

    $('tab-login').addEventListener('click', () => selectAuthTab('login', true));
    $('tab-register').addEventListener('click', () => selectAuthTab('register', true));
    document.querySelector('.tabs').addEventListener('keydown', (event) => {
        if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
            event.preventDefault();
            selectAuthTab($('tab-login').getAttribute('aria-selected') === 'true' ? 'register' : 'login', true);
        }
    });

    function formValues(form) {
        const values = {};
        for (const field of form.elements) {
            if (!field.name) continue;
            if (field.type === 'checkbox') values[field.name] = field.checked;
            else if (field.type === 'radio') {
                if (field.checked) values[field.name] = field.value;
            } else values[field.name] = field.value;
        }
        return values;
    }

    for (const [formId, method] of [['login-form', 'login'], ['register-form', 'register']]) {
        const form = $(formId);
        form.addEventListener('submit', async (event) => {
            event.preventDefault();
            const values = formValues(form);
            values.remember = values.remember === true;
            const done = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () => call(method, values));
            if (done !== undefined) await refresh();
        });
    }

    // ---- Assistant ----
    function renderAssistant(snap) {
        if (changedKey('conversations', [snap.conversations, snap.conversation_id])) {
            const list = $('conversation-list');
            list.replaceChildren();
            for (const conversation of snap.conversations || []) {
                const active = conversation.id === snap.conversation_id;
                const title = conversation.title || 'Nouvelle conversation';
                list.append(el('li', {class: active ? 'active' : ''},
                    el('button', {
                        type: 'button',
                        class: 'conversation-open',
                        title,
                        text: title,
                        'aria-current': active ? 'true' : null,
                        onclick: () => act(null, null, () => call('conversation', {action: 'select', id: conversation.id})),
                    }),
                    el('button', {
                        type: 'button',
                        class: 'conversation-delete',
                        'aria-label': `Supprimer la conversation ${quote(title)}`,
                        title: 'Supprimer',
                        text: '×',
                        onclick: () => deleteConversation(conversation.id, title),
                    })));
            }
        }
        $('chat-domain').textContent = snap.domain ? snap.domain.name : '';

        // Documents that disappeared can no longer restrict an answer.
        const ids = new Set((snap.documents || []).map((doc) => doc.id));
        for (const id of [...state.selectedDocs]) if (!ids.has(id)) state.selectedDocs.delete(id);
        if (changedKey('picker', snap.documents)) renderDocPicker(snap.documents || []);
        updatePickerLabel();

        if (!snap.chat_busy && state.streaming) state.streaming = null;
        if (changedKey('messages', snap.messages)) renderMessages(snap.messages || []);
        renderPending(snap);

        $('research-status').textContent = snap.research_status || '';
        const metrics = state.metrics || (snap.engine ? snap.engine.metrics : null);
        $('metrics').textContent = metricsText(metrics);
        $('chat-stop').hidden = !snap.chat_busy;
        $('send-button').disabled = !!snap.chat_busy;
    }

    function metricsText(metrics) {
        if (!metrics || typeof metrics !== 'object' || metrics.total_seconds === undefined) return '';
        const parts = [`Réponse en ${formatNumber(metrics.total_seconds, 2)}${NBSP}s`];
        if (typeof metrics.first_token_seconds === 'number') {
            parts.push(`premier mot après ${formatNumber(metrics.first_token_seconds, 2)}${NBSP}s`);
        }
        if (typeof metrics.tokens_per_second === 'number') {
            parts.push(`${formatNumber(metrics.tokens_per_second, 1)}${NBSP}jetons/s`);
        }
        return parts.join(' · ');
    }

    function renderMessages(messages) {
        const box = $('messages');
        const nearBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 80;
        box.replaceChildren();
        if (messages.length === 0) {
            box.append(el('p', {
                class: 'empty',
                text: `Posez une question, demandez un calcul ou décrivez une tâche à refaire${NNBSP}: Tavrel répond avec vos documents et son IA locale.`,
            }));
        }
        for (const message of messages) box.append(messageNode(message));
        state.pendingNode = null;
        if (nearBottom || messages.length) box.scrollTop = box.scrollHeight;
    }

    function messageNode(message) {
        const classes = ['message', message.role === 'user' ? 'user' : 'assistant'];
        if (message.error === true) classes.push('error');
        const node = el('div', {class: classes.join(' ')});
        node.append(el('span', {class: 'sr-only', text: message.role === 'user' ? 'Vous' + NBSP + ': ' : 'Tavrel' + NBSP + ': '}));
        renderRich(message.text || '', node);
        if (message.role !== 'user' && Array.isArray(message.sources) && (message.sources.length || message.search_engine)) {
            const block = el('div', {class: 'sources'});
            const heading = message.sources.length ? 'Sources consultées' : 'Aucune source lue';
            block.append(el('strong', {text: heading}),
                message.search_engine ? el('span', {class: 'muted', text: ` · ${message.search_engine}`}) : null);
            if (message.sources.length) {
                const list = el('ul');
                for (const source of message.sources) {
                    const item = el('li');
                    const label = source.title || source.url;
                    if (isHttps(source.url)) item.append(linkButton(label, source.url));
                    else item.append(label);
                    const when = formatTime(source.read_at);
                    if (when) item.append(el('span', {class: 'muted', text: ` — lue le ${when}`}));
                    list.append(item);
                }
                block.append(list);
            }
            node.append(block);
        }
        return node;
    }

    function renderPending(snap) {
        const box = $('messages');
        if (!snap.chat_busy) {
            if (state.pendingNode) state.pendingNode.remove();
            state.pendingNode = null;
            return;
        }
        if (!state.pendingNode) {
            state.pendingNode = el('div', {class: 'message assistant pending', 'aria-busy': 'true'});
            box.append(state.pendingNode);
        }
        const text = state.streaming ? state.streaming.text : '';
        state.pendingNode.replaceChildren();
        if (text) renderRich(text, state.pendingNode);
        else state.pendingNode.append(el('span', {class: 'typing muted', text: 'Tavrel prépare sa réponse'}));
        box.scrollTop = box.scrollHeight;
    }

    async function deleteConversation(id, title) {
        const ok = await confirmAction('Supprimer la conversation', `La conversation ${quote(title)} sera supprimée définitivement.`, 'Supprimer');
        if (ok) await act(null, null, () => call('conversation', {action: 'delete', id, confirmed: true}));
    }

    $('new-conversation').addEventListener('click', (event) =>
        act(event.currentTarget, null, () => call('conversation', {action: 'new'})));

    const chatInput = $('chat-input');
    chatInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
            event.preventDefault();
            $('composer').requestSubmit();
        }
    });

    $('composer').addEventListener('submit', async (event) => {
        event.preventDefault();
        if (state.snap && state.snap.chat_busy) return;
        const text = chatInput.value;
        const data = {text};
        if (state.selectedDocs.size) data.document_ids = [...state.selectedDocs];
        const answer = await act($('send-button'), $('chat-error'), () => call('chat', data));
        if (answer === undefined) return;
        chatInput.value = '';
        state.metrics = null;
        if (answer && typeof answer === 'object' && answer.proposal) openProposal(answer.proposal);
        await refresh();
        chatInput.focus();
    });

    // The user's own browser searches the web; nothing is read back into Tavrel.
    $('web-search').addEventListener('click', async (event) => {
        const query = chatInput.value.trim();
        if (!query) {
            $('chat-error').textContent = 'Écrivez d’abord ce que vous voulez chercher.';
            chatInput.focus();
            return;
        }
        const opened = await act(event.currentTarget, $('chat-error'), () => call('google_search', {query}));
        if (opened === false) $('chat-error').textContent = 'Le navigateur n’a pas pu être ouvert.';
    });

    const stop = (event) => act(event.currentTarget, null, () => call('stop'));
    $('chat-stop').addEventListener('click', stop);
    $('stop-button').addEventListener('click', stop);

    // Document selection for the assistant
    function renderDocPicker(documents) {
        const list = $('doc-picker-list');
        list.replaceChildren();
        if (!documents.length) list.append(el('p', {class: 'muted', text: 'Aucun document importé.'}));
        for (const doc of documents) {
            const box = el('input', {type: 'checkbox', value: doc.id, checked: state.selectedDocs.has(doc.id)});
            box.addEventListener('change', () => {
                if (box.checked) state.selectedDocs.add(doc.id);
                else state.selectedDocs.delete(doc.id);
                updatePickerLabel();
            });
            list.append(el('label', null, box, doc.name));
        }
    }

    function updatePickerLabel() {
        const n = state.selectedDocs.size;
        $('doc-picker-button').textContent = n
            ? `Documents utilisés${NBSP}: ${plural(n, 'sélectionné', 'sélectionnés')}`
            : `Documents utilisés${NBSP}: tous`;
        for (const box of $('doc-picker-list').querySelectorAll('input')) box.checked = state.selectedDocs.has(box.value);
    }

    function setPicker(open) {
        $('doc-picker-panel').hidden = !open;
        $('doc-picker-button').setAttribute('aria-expanded', String(open));
        if (open) $('doc-picker-panel').querySelector('input, button')?.focus();
    }

    $('doc-picker-button').addEventListener('click', () => setPicker($('doc-picker-panel').hidden));
    $('doc-picker-clear').addEventListener('click', () => {
        state.selectedDocs.clear();
        updatePickerLabel();
    });
    $('doc-picker-panel').addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
            event.stopPropagation();
            setPicker(false);
            $('doc-picker-button').focus();
        }
    });
    document.addEventListener('click', (event) => {
        if (!event.target.closest('.doc-picker')) setPicker(false);
    });

    // ---- Documents ----
    function renderDocuments(snap) {
        const documents = snap.documents || [];
        $('documents-empty').hidden = documents.length > 0;
        if (!changedKey('documents', documents)) return;
        const list = $('document-cards');
        list.replaceChildren();
        for (const doc of documents) list.append(documentCard(doc));
    }

    function documentCard(doc) {
        const meta = [formatSize(doc.size), plural(doc.passages || 0, 'passage', 'passages')];
        if (doc.products) meta.push(plural(doc.products, 'produit', 'produits'));
        const card = el('li', {class: 'card'}, el('h3', {text: doc.name}), el('div', {class: 'card-meta', text: meta.join(' · ')}));
        const categories = doc.categories && typeof doc.categories === 'object' ? Object.entries(doc.categories) : [];
        if (categories.length) {
            const chips = el('ul', {class: 'chips', 'aria-label': 'Catégories'});
            for (const [name, count] of categories) chips.append(el('li', {class: 'chip', text: `${name} (${formatNumber(count)})`}));
            card.append(chips);
        }
        if (Array.isArray(doc.warnings) && doc.warnings.length) {
            const warnings = el('ul', {class: 'warnings', 'aria-label': 'Avertissements'});
            for (const warning of doc.warnings) warnings.append(el('li', {text: warning}));
            card.append(warnings);
        }
        return card;
    }

    function readAsBase64(file, onProgress) {
        return new Promise((resolve, reject) => {
            const reader = new FileReader();
            reader.onprogress = (event) => {
                if (event.lengthComputable) onProgress(event.loaded / event.total);
            };
            reader.onerror = () => reject(new Failure(`Le fichier ${quote(file.name)} n’a pas pu être lu.`));
            reader.onload = () => {
                const url = String(reader.result);
                resolve(url.slice(url.indexOf(',') + 1));
            };
            reader.readAsDataURL(file);
        });
    }

    $('file-input').addEventListener('change', async (event) => {
        const input = event.currentTarget;
        const form = $('import-form');
        const files = [...input.files];
        if (!files.length) return;
        formError(form, '');
        const bar = $('import-bar');
        const text = $('import-progress-text');
        $('import-progress').hidden = false;
        const failures = [];
        input.disabled = true;
        for (const [i, file] of files.entries()) {
            const prefix = files.length > 1 ? `${i + 1}/${files.length} · ` : '';
            try {
                if (file.size > MAX_FILE_BYTES) throw new Failure('Limite : 25 Mo par fichier.');
                bar.value = 0;
                text.textContent = `${prefix}Lecture de ${quote(file.name)}…`;
                const content = await readAsBase64(file, (part) => {
                    bar.value = Math.round(part * 50);
                });
                bar.value = 50;
                bar.removeAttribute('value');
                text.textContent = `${prefix}Analyse de ${quote(file.name)}…`;
                const card = await call('import_document', {name: file.name, content});
                bar.value = 100;
                notify(`${quote(card.name)} importé${NBSP}: ${plural(card.passages || 0, 'passage', 'passages')}.`);
            } catch (e) {
                failures.push(`${file.name}${NBSP}: ${e.message}`);
            }
        }
        input.disabled = false;
        input.value = '';
        $('import-progress').hidden = true;
        text.textContent = '';
        formError(form, failures.join(' '));
        await refresh();
    });

    $('web-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const url = form.elements.url.value.trim();
        const card = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () => call('web_source', {url}));
        if (card) {
            form.reset();
            notify(`Page ajoutée${NBSP}: ${plural(card.passages || 0, 'passage', 'passages')}.`);
        }
    });

    $('search-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const query = form.elements.query.value;
        const hits = await act(form.querySelector('[type=submit]'), $('search-error'), () => call('search_documents', {query}));
        if (hits === undefined) return;
        const list = $('search-hits');
        list.replaceChildren();
        if (!Array.isArray(hits) || hits.length === 0) {
            list.append(el('li', {class: 'muted', text: 'Aucun passage trouvé.'}));
            return;
        }
        for (const hit of hits) {
            list.append(el('li', null,
                el('strong', {text: hit.document}),
                el('span', {class: 'muted', text: ` · ${hit.location}`}),
                el('div', {class: 'hit-text', text: hit.text})));
        }
    });

    // ---- Tasks: recording ----
    const MODE_HINTS = {
        shared: `Tavrel agit sur votre propre bureau, dans l’écran choisi. Pendant une exécution, laissez la souris et le clavier.`,
        dedicated: `Tavrel agit sur un écran qui lui est réservé${NNBSP}; il faut un second écran branché.`,
    };

    const taskById = (id) => (state.snap && state.snap.tasks ? state.snap.tasks.find((task) => task.id === id) : undefined);

    function renderTasks(snap) {
        const recordingNow = snap.activity === 'countdown' || snap.activity === 'recording';
        if (snap.activity !== 'countdown') state.countdown = null;

        if (changedKey('screens', snap.screens)) {
            const select = $('record-screen');
            const previous = select.value;
            select.replaceChildren();
            for (const screen of snap.screens || []) {
                select.append(el('option', {value: String(screen.index), text: screen.primary ? `${screen.name} (principal)` : screen.name}));
            }
            if (!(snap.screens || []).length) select.append(el('option', {value: '0', text: 'Écran 1'}));
            const primary = (snap.screens || []).find((screen) => screen.primary);
            select.value = previous && [...select.options].some((o) => o.value === previous) ? previous : primary ? String(primary.index) : select.options[0].value;
        }
        $('record-mode-hint').textContent = MODE_HINTS[$('record-mode').value] || '';

        $('record-form').hidden = recordingNow || !!snap.draft || !!state.editTask;
        $('recording-panel').hidden = !recordingNow;
        if (recordingNow) {
            const countdown = snap.activity === 'countdown';
            $('countdown').textContent = countdown ? String(state.countdown ?? 3) : '';
            $('recording-title').textContent = countdown
                ? `Rejoignez l’application à montrer${NNBSP}: l’enregistrement commence…`
                : 'Enregistrement en cours · F9 pour terminer';
            const stats = snap.observation || {};
            $('recording-count').textContent = countdown ? '' : `${plural(stats.actions || 0, 'geste enregistré', 'gestes enregistrés')}`;
            $('record-finish').hidden = countdown;
        }

        renderDraft(snap, recordingNow);

        const tasks = snap.tasks || [];
        $('tasks-empty').hidden = tasks.length > 0;
        if (changedKey('tasks', [tasks, [...state.tested]])) {
            const list = $('task-cards');
            list.replaceChildren();
            for (const task of tasks) list.append(taskCard(task));
        }
    }

    function taskCard(task) {
        const badge = task.validated
            ? el('span', {class: 'badge ok', text: 'Validée'})
            : el('span', {class: 'badge todo', text: 'À tester et valider'});
        const meta = [plural(task.action_count || 0, 'action', 'actions')];
        if (task.execution && task.execution.mode) meta.push(task.execution.mode === 'dedicated' ? 'écran dédié' : 'bureau partagé');
        const card = el('li', {class: 'card'},
            el('div', {class: 'row'}, el('h3', {text: task.name || 'Tâche sans nom'}), badge),
            el('p', {text: task.description}),
            el('div', {class: 'card-meta', text: meta.join(' · ')}));
        if (Array.isArray(task.apps) && task.apps.length) {
            const apps = el('ul', {class: 'chips', 'aria-label': 'Applications utilisées'});
            for (const app of task.apps) apps.append(el('li', {class: 'chip', text: app}));
            card.append(apps);
        }
        if (Array.isArray(task.parameters) && task.parameters.length) {
            card.append(el('div', {class: 'card-meta', text: `Données${NBSP}: ${task.parameters.map((p) => p.label || p.name).join(', ')}`}));
        }
        const actions = el('div', {class: 'card-actions'},
            el('button', {type: 'button', class: 'primary small', text: 'Préparer', 'aria-label': `Préparer ${quote(task.name)}`, onclick: () => openRun({taskIds: [task.id]})}),
            el('button', {type: 'button', class: 'ghost small', text: 'Détail', 'aria-label': `Détail de ${quote(task.name)}`, onclick: () => openDetail(task.id)}),
            state.tested.has(task.id)
                ? el('button', {type: 'button', class: 'secondary small', text: 'Valider', onclick: () => openDetail(task.id)})
                : null,
            el('button', {type: 'button', class: 'ghost small', text: 'Modifier', 'aria-label': `Modifier ${quote(task.name)}`, onclick: () => editTask(task)}),
            el('button', {type: 'button', class: 'ghost small danger-text', text: 'Supprimer', 'aria-label': `Supprimer ${quote(task.name)}`, onclick: () => deleteTask(task)}));
        card.append(actions);
        return card;
    }

    $('record-mode').addEventListener('change', () => {
        $('record-mode-hint').textContent = MODE_HINTS[$('record-mode').value] || '';
    });

    $('record-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const data = {mode: $('record-mode').value, screen: Number($('record-screen').value)};
        const started = await act($('record-start'), errorSlotOf(form), () => call('start_record', data));
        if (started !== undefined) {
            state.countdown = 3;
            await refresh();
            $('record-cancel').focus();
        }
    });

    $('record-finish').addEventListener('click', (event) => act(event.currentTarget, null, () => call('finish_record')));
    // During the countdown, finishing cancels the start cleanly ("Démarrage annulé."); once
    // recording, a stop ends it and keeps what was shown so far as a draft.
    $('record-cancel').addEventListener('click', (event) => {
        const counting = state.snap && state.snap.activity === 'countdown';
        act(event.currentTarget, null, () => call(counting ? 'finish_record' : 'stop'));
    });

    // ---- Tasks: describing a draft or editing a task ----
    function renderDraft(snap, recordingNow) {
        const form = $('draft-form');
        const draft = snap.draft;
        const editing = state.editTask ? taskById(state.editTask) : null;
        if (state.editTask && !editing) state.editTask = null;
        form.hidden = recordingNow || (!draft && !editing);
        if (form.hidden) return;
        if (editing) {
            form.querySelector('h2').textContent = `Modifier ${quote(editing.name)}`;
            $('draft-summary').textContent = plural(editing.action_count || 0, 'action enregistrée', 'actions enregistrées');
            $('draft-discard').textContent = 'Annuler la modification';
            fill(form.elements.name, 'draft-name', editing.name);
            fill(form.elements.description, 'draft-description', editing.description);
        } else {
            form.querySelector('h2').textContent = 'Décrire la démonstration';
            $('draft-summary').textContent = `Démonstration de ${plural(draft.count || 0, 'action', 'actions')}. Décrivez le résultat attendu, puis enregistrez la tâche.`;
            $('draft-discard').textContent = 'Abandonner le brouillon';
            fill(form.elements.name, 'draft-name', draft.name);
            fill(form.elements.description, 'draft-description', draft.description);
        }
    }

    function draftTarget() {
        return state.editTask ? {id: state.editTask} : {};
    }

    function renderCandidates(candidates) {
        state.candidates = candidates.map((candidate) => ({...candidate}));
        const list = $('draft-candidate-list');
        list.replaceChildren();
        $('draft-candidates').hidden = candidates.length === 0;
        state.candidates.forEach((candidate, i) => {
            const enabled = el('input', {type: 'checkbox', checked: candidate.enabled !== false, id: `cand-${i}`});
            enabled.addEventListener('change', () => {
                candidate.enabled = enabled.checked;
            });
            const name = el('input', {type: 'text', value: candidate.name || '', maxlength: '32', spellcheck: false});
            name.addEventListener('input', () => {
                candidate.name = name.value.toUpperCase();
            });
            const label = el('input', {type: 'text', value: candidate.label || ''});
            label.addEventListener('input', () => {
                candidate.label = label.value;
            });
            list.append(el('div', {class: 'candidate'},
                el('label', {class: 'check', for: `cand-${i}`}, enabled, el('span', {text: `Demander à chaque fois`})),
                el('label', {class: 'field'}, el('span', {text: 'Nom technique'}), name),
                el('label', {class: 'field'}, el('span', {text: 'Libellé affiché'}), label),
                el('p', {class: 'example', text: `Valeur de la démonstration${NBSP}: ${quote(candidate.example)}`})));
        });
    }

    $('draft-analyze').addEventListener('click', async (event) => {
        const form = $('draft-form');
        const data = {...draftTarget(), name: form.elements.name.value, description: form.elements.description.value};
        const result = await act(event.currentTarget, errorSlotOf(form), () => call('analyze', data));
        if (!result) return;
        $('draft-note').textContent = result.learning_note || '';
        fill(form.elements.name, 'draft-name', result.name);
        renderCandidates(Array.isArray(result.parameters) ? result.parameters : []);
    });

    function resetDraftForm() {
        state.editTask = null;
        state.candidates = null;
        $('draft-note').textContent = '';
        $('draft-candidates').hidden = true;
        $('draft-candidate-list').replaceChildren();
        delete state.filled['draft-name'];
        delete state.filled['draft-description'];
    }

    $('draft-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const data = {
            ...draftTarget(),
            name: form.elements.name.value,
            description: form.elements.description.value,
            parameters: state.candidates || [],
        };
        const card = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () => call('save_task', data));
        if (!card) return;
        resetDraftForm();
        form.reset();
        notify(`Tâche ${quote(card.name)} enregistrée.`);
        await refresh();
    });

    $('draft-discard').addEventListener('click', async (event) => {
        if (state.editTask) {
            resetDraftForm();
            render(state.snap);
            return;
        }
        const ok = await confirmAction('Abandonner le brouillon', 'La démonstration enregistrée sera abandonnée.', 'Abandonner');
        if (!ok) return;
        const done = await act(event.currentTarget, errorSlotOf(event.currentTarget), () => call('discard_draft'));
        if (done !== undefined) {
            resetDraftForm();
            $('draft-form').reset();
            await refresh();
        }
    });

    function editTask(task) {
        resetDraftForm();
        state.editTask = task.id;
        render(state.snap);
        $('draft-form').elements.name.focus();
    }

    async function deleteTask(task) {
        const ok = await confirmAction('Supprimer la tâche', `La tâche ${quote(task.name)} quittera la bibliothèque.`, 'Supprimer');
        if (ok) await act(null, null, () => call('delete_task', {id: task.id, confirmed: true}));
    }

    // ---- Tasks: detail and validation ----
    async function openDetail(id) {
        const detail = await act(null, null, () => call('task_detail', {id}));
        if (!detail) return;
        const dialog = $('detail-dialog');
        dialog.dataset.task = id;
        $('detail-title').textContent = detail.name;
        $('detail-description').textContent = detail.description;
        const meta = [plural(detail.action_count || 0, 'action', 'actions'), detail.validated ? 'validée' : 'non validée'];
        if (Array.isArray(detail.apps) && detail.apps.length) meta.push(detail.apps.join(', '));
        $('detail-meta').textContent = meta.join(' · ');
        const sensitive = new Set(detail.sensitive_steps || []);
        const canValidate = state.tested.has(id);
        const list = $('detail-steps');
        list.replaceChildren();
        (detail.technical || []).forEach((text, i) => {
            const item = el('li', {class: sensitive.has(i) ? 'sensitive' : ''}, text);
            if (sensitive.has(i) && !canValidate) item.append(el('span', {text: ' · action sensible'}));
            if (canValidate) {
                item.append(' ', el('label', {class: 'check'},
                    el('input', {type: 'checkbox', 'data-step': String(i), checked: sensitive.has(i)}),
                    el('span', {text: 'Toujours demander'})));
            }
            list.append(item);
        });
        $('detail-validate').hidden = !canValidate;
        $('detail-confirm').checked = false;
        formError($('detail-validate'), '');
        openDialog(dialog);
    }

    $('detail-validate-button').addEventListener('click', async (event) => {
        const id = $('detail-dialog').dataset.task;
        const slot = $('detail-validate').querySelector('[data-error]');
        if (!$('detail-confirm').checked) {
            slot.textContent = 'Cochez la case de confirmation pour valider cette version.';
            return;
        }
        const steps = [...$('detail-steps').querySelectorAll('input[data-step]:checked')].map((box) => Number(box.dataset.step));
        const done = await act(event.currentTarget, slot, () => call('validate_task', {id, confirmed: true, sensitive_steps: steps}));
        if (done === undefined) return;
        state.tested.delete(id);
        $('detail-dialog').close();
        notify('Tâche validée.');
        await refresh();
    });

    // ---- Runs ----
    function openProposal(proposal) {
        if (!proposal || (state.lastProposal && state.lastProposal === proposal.authorization_token)) return;
        state.lastProposal = proposal.authorization_token;
        const token = proposal.authorization_token;
        if (proposal.type === 'run_task') {
            openRun({taskIds: [proposal.task_id], values: {[proposal.task_id]: proposal.values || {}}, token});
        } else if (proposal.type === 'run_workflow') {
            openRun({taskIds: proposal.task_ids || [], values: proposal.values || {}, token});
        } else if (proposal.type === 'choose_task') {
            openRun({choices: (proposal.task_ids || []).map((id) => ({label: taskById(id)?.name || id, taskIds: [id]})), token});
        } else if (proposal.type === 'choose_workflow') {
            const workflows = state.snap ? state.snap.workflows || [] : [];
            openRun({
                choices: (proposal.workflow_ids || []).map((id) => {
                    const workflow = workflows.find((w) => w.id === id);
                    return {label: workflow ? workflow.name : id, taskIds: workflow ? workflow.tasks || [] : []};
                }),
                token,
            });
        }
    }

    function openRun(run) {
        state.run = {taskIds: run.taskIds || [], values: run.values || {}, token: run.token || null, choices: run.choices || null};
        const form = $('run-form');
        form.reset();
        formError(form, '');
        renderRun();
        openDialog($('run-dialog'));
    }

    function renderRun() {
        const run = state.run;
        const choice = $('run-choice');
        const choices = $('run-choice-list');
        choices.replaceChildren();
        choice.hidden = !run.choices;
        if (run.choices) {
            run.choices.forEach((option, i) => {
                const radio = el('input', {type: 'radio', name: 'choice', value: String(i)});
                radio.addEventListener('change', () => {
                    run.taskIds = option.taskIds;
                    renderRunTasks();
                });
                choices.append(el('label', {class: 'choice'}, radio, el('span', {text: option.label})));
            });
        }
        renderRunTasks();
    }

    function renderRunTasks() {
        const run = state.run;
        const list = $('run-tasks');
        list.replaceChildren();
        const seen = new Set();
        for (const id of run.taskIds) {
            const task = taskById(id);
            const item = el('li', null, el('strong', {text: task ? task.name : 'Tâche introuvable'}));
            // A task repeated in a workflow runs with one set of values.
            if (task && !seen.has(id)) {
                seen.add(id);
                const given = run.values[id] || {};
                for (const parameter of task.parameters || []) {
                    const input = el('input', {type: 'text', 'data-task': id, 'data-param': parameter.name});
                    input.value = typeof given[parameter.name] === 'string' ? given[parameter.name] : parameter.example || '';
                    item.append(el('label', {class: 'field'}, el('span', {text: parameter.label || parameter.name}), input));
                }
                if (!(task.parameters || []).length) item.append(el('p', {class: 'muted', text: 'Aucune donnée à saisir.'}));
                if (!task.validated) item.append(el('p', {class: 'muted', text: `Non validée${NBSP}: un test réussi est nécessaire avant une exécution.`}));
            }
            list.append(item);
        }
        const allValidated = run.taskIds.length > 0 && run.taskIds.every((id) => taskById(id)?.validated);
        const form = $('run-form');
        form.elements.mode.value = allValidated && run.token ? 'execute' : 'test';
        syncRunMode();
    }

    function syncRunMode() {
        const form = $('run-form');
        const execute = form.elements.mode.value === 'execute';
        $('run-confirm-line').hidden = !execute;
        $('run-submit').textContent = execute ? 'Lancer l’exécution' : 'Lancer le test';
    }

    for (const radio of $('run-form').querySelectorAll('input[name=mode]')) radio.addEventListener('change', syncRunMode);

    $('run-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const run = state.run;
        if (!run.taskIds.length) {
            formError(form, 'Choisissez une tâche existante.');
            return;
        }
        const values = {};
        for (const input of form.querySelectorAll('input[data-task]')) {
            (values[input.dataset.task] ||= {})[input.dataset.param] = input.value;
        }
        for (const id of run.taskIds) values[id] ||= {};
        const mode = form.elements.mode.value;
        const data = {task_ids: run.taskIds, mode, values};
        if (mode === 'execute') {
            data.confirmed = form.elements.confirmed.checked === true;
            if (run.token) data.authorization_token = run.token;
        }
        const started = await act($('run-submit'), errorSlotOf(form), () => call('run', data));
        if (started === undefined) return;
        // The token authorises one start at most, whatever the outcome.
        run.token = null;
        $('run-dialog').close();
        await refresh();
    });

    function showApproval(event) {
        state.approvalToken = event.token;
        $('approval-progress').textContent = `Étape ${event.index} sur ${event.count}`;
        $('approval-task').textContent = event.task || '';
        $('approval-action').textContent = event.action || '';
        $('approval-window').textContent = event.window || '—';
        openDialog($('approval-dialog'));
        $('approval-allow').focus();
    }

    async function decide(allowed) {
        const token = state.approvalToken;
        state.approvalToken = null;
        if ($('approval-dialog').open) $('approval-dialog').close();
        if (!token) return;
        const answer = await invoke('decide', {token, allowed});
        if (!answer.ok) notify(answer.error, true);
    }

    $('approval-allow').addEventListener('click', () => decide(true));
    $('approval-deny').addEventListener('click', () => decide(false));
    // Escape on an approval refuses the step: closing must never count as consent.
    $('approval-dialog').addEventListener('cancel', (event) => {
        event.preventDefault();
        decide(false);
    });

    // ---- Workflows ----
    function renderWorkflows(snap) {
        const tasks = snap.tasks || [];
        if (changedKey('workflow-select', tasks.map((t) => [t.id, t.name]))) {
            const select = $('workflow-task-select');
            select.replaceChildren();
            for (const task of tasks) select.append(el('option', {value: task.id, text: task.name}));
            $('workflow-add-task').disabled = tasks.length === 0;
            renderWorkflowSteps();
        }
        const workflows = snap.workflows || [];
        $('workflows-empty').hidden = workflows.length > 0;
        if (!changedKey('workflows', [workflows, tasks.map((t) => [t.id, t.name])])) return;
        const list = $('workflow-cards');
        list.replaceChildren();
        for (const workflow of workflows) {
            const names = (workflow.tasks || []).map((id) => taskById(id)?.name || 'tâche supprimée');
            list.append(el('li', {class: 'card'},
                el('h3', {text: workflow.name}),
                workflow.description ? el('p', {text: workflow.description}) : null,
                el('div', {class: 'card-meta', text: names.join(' → ')}),
                el('div', {class: 'card-actions'},
                    el('button', {type: 'button', class: 'primary small', text: 'Préparer', 'aria-label': `Préparer ${quote(workflow.name)}`, onclick: () => openRun({taskIds: workflow.tasks || []})}),
                    el('button', {type: 'button', class: 'ghost small', text: 'Modifier', 'aria-label': `Modifier ${quote(workflow.name)}`, onclick: () => editWorkflow(workflow)}),
                    el('button', {type: 'button', class: 'ghost small danger-text', text: 'Supprimer', 'aria-label': `Supprimer ${quote(workflow.name)}`, onclick: () => deleteWorkflow(workflow)}))));
        }
    }

    function renderWorkflowSteps() {
        const list = $('workflow-steps');
        list.replaceChildren();
        state.workflowTasks.forEach((id, i) => {
            const name = taskById(id)?.name || 'tâche supprimée';
            const move = (delta) => () => {
                const j = i + delta;
                if (j < 0 || j >= state.workflowTasks.length) return;
                [state.workflowTasks[i], state.workflowTasks[j]] = [state.workflowTasks[j], state.workflowTasks[i]];
                renderWorkflowSteps();
                list.children[j]?.querySelector(delta < 0 ? '[data-up]' : '[data-down]')?.focus();
            };
            list.append(el('li', null, el('span', {text: name}),
                el('button', {type: 'button', class: 'ghost small', 'data-up': true, 'aria-label': `Monter ${quote(name)}`, text: '↑', disabled: i === 0, onclick: move(-1)}),
                el('button', {type: 'button', class: 'ghost small', 'data-down': true, 'aria-label': `Descendre ${quote(name)}`, text: '↓', disabled: i === state.workflowTasks.length - 1, onclick: move(1)}),
                el('button', {type: 'button', class: 'ghost small danger-text', 'aria-label': `Retirer ${quote(name)}`, text: 'Retirer', onclick: () => {
                    state.workflowTasks.splice(i, 1);
                    renderWorkflowSteps();
                    $('workflow-task-select').focus();
                }})));
        });
    }

    $('workflow-add-task').addEventListener('click', () => {
        const id = $('workflow-task-select').value;
        if (!id) return;
        state.workflowTasks.push(id);
        renderWorkflowSteps();
    });

    function resetWorkflowForm() {
        state.workflowId = null;
        state.workflowTasks = [];
        $('workflow-form').reset();
        $('workflow-form-title').textContent = 'Nouveau workflow';
        formError($('workflow-form'), '');
        renderWorkflowSteps();
    }

    function editWorkflow(workflow) {
        resetWorkflowForm();
        state.workflowId = workflow.id;
        state.workflowTasks = [...(workflow.tasks || [])];
        const form = $('workflow-form');
        form.elements.name.value = workflow.name || '';
        form.elements.description.value = workflow.description || '';
        $('workflow-form-title').textContent = `Modifier ${quote(workflow.name)}`;
        renderWorkflowSteps();
        form.elements.name.focus();
    }

    $('workflow-reset').addEventListener('click', resetWorkflowForm);

    $('workflow-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const data = {name: form.elements.name.value, description: form.elements.description.value, tasks: state.workflowTasks};
        if (state.workflowId) data.id = state.workflowId;
        const done = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () => call('save_workflow', data));
        if (done === undefined) return;
        resetWorkflowForm();
        await refresh();
    });

    async function deleteWorkflow(workflow) {
        const ok = await confirmAction('Supprimer le workflow', `Le workflow ${quote(workflow.name)} sera supprimé. Ses tâches restent dans la bibliothèque.`, 'Supprimer');
        if (ok) await act(null, null, () => call('delete_workflow', {id: workflow.id, confirmed: true}));
    }

    // ---- Settings ----
    function renderSettings(snap) {
        for (const radio of $('security-form').elements.mode) radio.checked = radio.value === snap.security_mode;
        const engine = snap.engine || {};
        for (const radio of document.querySelectorAll('#model-form input')) radio.checked = radio.value === (engine.model || FAST_MODEL);
        $('engine-status').textContent = engine.status || '';
        // Progress texts of the installer end with an ellipsis and may carry a percentage.
        const status = engine.status || '';
        const working = !engine.ready && status.endsWith('…');
        $('engine-progress').hidden = !working;
        const percent = /(\d+(?:[.,]\d+)?)\s*%/.exec(status);
        if (percent) $('engine-bar').value = Math.min(100, parseFloat(percent[1].replace(',', '.')));
        else $('engine-bar').removeAttribute('value');

        const domains = snap.domains || [];
        const select = $('domain-select');
        if (changedKey('domains', [domains.map((d) => [d.id, d.name]), snap.domain ? snap.domain.id : null])) {
            select.replaceChildren();
            for (const domain of domains) select.append(el('option', {value: domain.id, text: domain.name}));
            select.append(el('option', {value: '', text: 'Nouveau domaine…'}));
            select.value = snap.domain ? snap.domain.id : '';
            delete state.filled['domain-name'];
            delete state.filled['domain-notes'];
        }
        const chosen = domains.find((d) => d.id === select.value);
        const form = $('domain-form');
        fill(form.elements.name, 'domain-name', chosen ? chosen.name : '');
        fill(form.elements.notes, 'domain-notes', chosen ? chosen.notes : '');
        updateNotesCount();

        fill($('location-form').elements.location, 'location', snap.account ? snap.account.location : '');

        const updates = snap.updates;
        $('updates-version').textContent = updates ? `Version installée${NBSP}: ${updates.version}` : '';
        $('updates-status').textContent = updates ? updates.status : 'Mises à jour indisponibles.';
        $('check-updates').disabled = !updates || updates.configured !== true || updates.busy === true;

        const account = snap.account;
        $('account-summary').textContent = account
            ? `${account.name} · ${account.email} · ${account.company}`
            : '';
    }

    function updateNotesCount() {
        const notes = $('domain-form').elements.notes.value;
        $('domain-notes-count').textContent = `(${formatNumber([...notes].length)} / 30${NBSP}000)`;
    }

    $('domain-form').elements.notes.addEventListener('input', updateNotesCount);
    $('domain-select').addEventListener('change', () => {
        delete state.filled['domain-name'];
        delete state.filled['domain-notes'];
        if (state.snap) renderSettings(state.snap);
    });

    $('domain-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const data = {name: form.elements.name.value, notes: form.elements.notes.value};
        if ($('domain-select').value) data.id = $('domain-select').value;
        const done = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () => call('save_domain', data));
        if (done !== undefined) {
            state.keys.domains = null;
            await refresh();
        }
    });

    $('security-form').addEventListener('change', async (event) => {
        const mode = event.target.value;
        const done = await act(null, errorSlotOf(event.target), () => call('set_security_mode', {mode}));
        if (done === undefined && state.snap) renderSettings(state.snap);
    });

    $('model-form').addEventListener('change', async (event) => {
        const done = await act(null, errorSlotOf(event.target), () => call('set_model', {model: event.target.value}));
        if (done === undefined && state.snap) renderSettings(state.snap);
    });

    $('install-ai').addEventListener('click', (event) => act(event.currentTarget, errorSlotOf(event.currentTarget), () => call('install_ai')));
    $('restart-engine').addEventListener('click', (event) =>
        act(event.currentTarget, errorSlotOf(event.currentTarget), () => call('restart_engine')));

    $('location-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const done = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () =>
            call('update_account', {location: form.elements.location.value}));
        if (done !== undefined) {
            notify('Localisation enregistrée.');
            await refresh();
        }
    });

    $('password-form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.currentTarget;
        const values = formValues(form);
        if (values.password !== values.confirm) {
            formError(form, 'Les deux nouveaux mots de passe ne sont pas identiques.');
            return;
        }
        const done = await act(form.querySelector('[type=submit]'), errorSlotOf(form), () =>
            call('change_password', {current_password: values.current_password, password: values.password}));
        if (done !== undefined) {
            form.reset();
            notify('Mot de passe changé.');
        }
    });

    $('check-updates').addEventListener('click', (event) =>
        act(event.currentTarget, errorSlotOf(event.currentTarget), () => call('check_updates')));

    $('import-legacy').addEventListener('click', async (event) => {
        const button = event.currentTarget;
        const ok = await confirmAction('Récupérer les anciennes données',
            'Les tâches, workflows et documents de l’ancienne bibliothèque seront copiés dans votre espace. L’ancienne bibliothèque reste intacte.', 'Récupérer');
        if (!ok) return;
        const done = await act(button, errorSlotOf(button), () => call('import_legacy', {confirmed: true}));
        if (done !== undefined) notify('Anciennes données récupérées.');
    });

    $('logout').addEventListener('click', async (event) => {
        const done = await act(event.currentTarget, errorSlotOf(event.currentTarget), () => call('logout'));
        if (done === undefined) return;
        state.selectedDocs.clear();
        state.tested.clear();
        state.page = pageNamed(START_PAGE);
        state.streaming = null;
        state.metrics = null;
        resetDraftForm();
        resetWorkflowForm();
        await refresh();
        $('login-form').elements.email.focus();
    });

    // ---- Dialogs ----
    function openDialog(dialog) {
        if (dialog.open) return;
        dialog.returnFocus = document.activeElement;
        dialog.showModal();
    }

    for (const dialog of document.querySelectorAll('dialog')) {
        dialog.addEventListener('close', () => {
            const back = dialog.returnFocus;
            dialog.returnFocus = null;
            if (back && document.contains(back) && !back.closest('[hidden]')) back.focus();
        });
        for (const button of dialog.querySelectorAll('[data-close]')) button.addEventListener('click', () => dialog.close());
    }

    function confirmAction(title, text, okLabel) {
        const dialog = $('confirm-dialog');
        $('confirm-title').textContent = title;
        $('confirm-text').textContent = text;
        $('confirm-ok').textContent = okLabel;
        dialog.returnValue = '';
        return new Promise((resolve) => {
            dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), {once: true});
            openDialog(dialog);
        });
    }

    // ---- Events ----
    let validateAfterTest = null;

    async function handleEvents(events) {
        let reread = false;
        for (const event of events) {
            switch (event.type) {
                case 'state':
                    reread = true;
                    break;
                case 'countdown':
                    state.countdown = event.seconds;
                    if ($('countdown').isConnected && state.snap && state.snap.activity === 'countdown') {
                        $('countdown').textContent = String(event.seconds);
                    }
                    break;
                case 'recorded':
                    notify('Démonstration conservée. Décrivez maintenant le résultat attendu.');
                    showPage('Tâches', false);
                    reread = true;
                    break;
                case 'stopped':
                    state.countdown = null;
                    state.approvalToken = null;
                    if ($('approval-dialog').open) $('approval-dialog').close();
                    reread = true;
                    break;
                case 'error':
                    state.streaming = null;
                    notify(event.message || 'Erreur inconnue.', true);
                    reread = true;
                    break;
                case 'proposal':
                    openProposal(event.proposal);
                    break;
                case 'chat_start':
                    state.streaming = {text: ''};
                    state.metrics = null;
                    reread = true;
                    break;
                case 'research_status':
                    $('research-status').textContent = event.text || '';
                    break;
                case 'chat_chunk':
                    if (!state.streaming) state.streaming = {text: ''};
                    state.streaming.text += event.text || '';
                    if (state.snap) renderPending({...state.snap, chat_busy: true});
                    break;
                case 'chat_done':
                    state.streaming = null;
                    state.metrics = event.metrics || null;
                    reread = true;
                    break;
                case 'approval':
                    if (event.floating === true) {
                        notify('Une action attend votre accord dans la fenêtre flottante de Tavrel.');
                    } else {
                        showApproval(event);
                    }
                    break;
                case 'run_done':
                    state.approvalToken = null;
                    if ($('approval-dialog').open) $('approval-dialog').close();
                    notify('Exécution terminée. Le compte rendu est dans la conversation.');
                    showPage('Assistant', false);
                    reread = true;
                    break;
                case 'test_passed':
                    for (const id of event.task_ids || []) state.tested.add(id);
                    notify(`Test réussi${NNBSP}! Vous pouvez maintenant valider cette version.`);
                    validateAfterTest = (event.task_ids || [])[0] || null;
                    reread = true;
                    break;
                default:
                    break;
            }
        }
        if (reread) await refresh();
        // A clean test leads straight to the validation of the tested version.
        if (validateAfterTest) {
            const id = validateAfterTest;
            validateAfterTest = null;
            if (taskById(id)) await openDetail(id);
        }
    }

    // Events are drained continuously; the recording's gesture count changes without a
    // "state" event, so the snapshot is re-read every second while a recording runs.
    async function eventLoop() {
        let lastPoll = 0;
        for (;;) {
            let delay = 400;
            if (state.signedIn) {
                const answer = await invoke('sync', {});
                if (answer.ok && answer.data && Array.isArray(answer.data.events)) {
                    if (answer.data.events.length) delay = 20;
                    await handleEvents(answer.data.events);
                } else {
                    delay = 1500;
                }
                const snap = state.snap;
                if (snap && (snap.activity === 'recording' || snap.activity === 'countdown') && Date.now() - lastPoll > 1000) {
                    lastPoll = Date.now();
                    await refresh();
                }
            }
            await sleep(delay);
        }
    }

    document.addEventListener('keydown', (event) => {
        // Alt+1 … Alt+5 reach the five pages from anywhere.
        if (event.altKey && !event.ctrlKey && /^[1-5]$/.test(event.key) && state.signedIn) {
            event.preventDefault();
            showPage(PAGES[Number(event.key) - 1], true);
        }
    });

    state.page = pageNamed(START_PAGE);
    refresh().then(eventLoop);
})();
